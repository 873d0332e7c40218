// A sparse network read from R: the compressed columns of each relation in
// place, the same ties by row where the relation is not symmetric, the
// counted superblocks, the set of every unit, and whether the network is
// undirected (every relation symmetric, each pair counted once).
#include <algorithm>
#include <climits>
#include <cmath>

#include "tessarin.h"

namespace {

// Whether the tie (i, j) of column j has its mirror (j, i), of the same
// value, in column i: a binary search, since the rows of a column ascend.
bool hasMirror(const IntegerVector& p, const IntegerVector& idx,
               const NumericVector& x, int i, int j, double value) {
  // The ties of column i occupy entries p[i] up to, not including, p[i + 1]. The search relies on
  // strictly ascending rows, so readRelation calls this only after it has checked every column,
  // because column i may lie anywhere in the matrix.
  const int* first = idx.begin() + p[i];
  const int* last = idx.begin() + p[i + 1];
  const int* at = std::lower_bound(first, last, j);
  // Equality is exact, with no tolerance. A stored tie without a stored mirror gives false even if
  // its value is 0, a tie on the diagonal finds itself, and a NaN value never matches, not even
  // itself.
  return at != last && *at == j && x[at - idx.begin()] == value;
}

// The tie values a model reads and the end of the message that refuses
// another ("...; tie values must lie in [0, 1]").
struct TieDomain {
  // A plain function pointer, so it can hold a static member of a tie model or a lambda without
  // captures, such as the one in sparseSymmetry.
  bool (*accepts)(double);
  std::string needs;
};

// Only the type of the object passed to the lambda matters. The name test inside is an ordinary
// run-time branch, so both returns are compiled for each model, and a model needs domainText even
// if its message would not use it.
TieDomain tieDomain(const std::string& tieModel) {
  return withSparseTieModel(tieModel, [&](auto model) {
    using Model = decltype(model);
    if (tieModel == Bernoulli::name)
      return TieDomain{&Model::inDomain, "tie values must lie in [0, 1]"};
    return TieDomain{&Model::inDomain,
                     "tie model \"" + tieModel + "\" needs " + Model::domainText};
  });
}

// Fills rel from one matrix in three steps that must keep their order: check slots and values,
// test symmetry on the checked columns, and build the row arrays only if that test fails. Here r
// counts from 0, while the messages add 1 to match R's numbering.
void readRelation(SEXP object, std::size_t n, int r, SparseRelation& rel,
                  const TieDomain& domain) {
  if (!Rf_isS4(object) || !Rf_inherits(object, "dgCMatrix"))
    Rcpp::stop("Invalid argument: relations[[%i]] is not a dgCMatrix", r + 1);
  const Rcpp::S4 m(object);
  const IntegerVector dim = m.slot("Dim");
  if (dim.size() != 2 || dim[0] != static_cast<int>(n) ||
      dim[1] != static_cast<int>(n))
    Rcpp::stop(
        "Invalid argument: relations[[%i]] is %i x %i but the sets hold %i units",
        r + 1, dim.size() > 0 ? dim[0] : 0, dim.size() > 1 ? dim[1] : 0,
        static_cast<int>(n));
  rel.colStart = m.slot("p");
  rel.rowIndex = m.slot("i");
  rel.colValues = m.slot("x");
  const IntegerVector& p = rel.colStart;
  const IntegerVector& idx = rel.rowIndex;
  const NumericVector& x = rel.colValues;
  // The length of p is tested first because p[0] and p[n] are read next. The last entry of p must
  // equal the number of stored ties, with one value per row index.
  if (static_cast<std::size_t>(p.size()) != n + 1 || p[0] != 0 ||
      p[n] != idx.size() || idx.size() != x.size())
    Rcpp::stop("Invalid argument: relations[[%i]] has inconsistent slots p, i and x",
               r + 1);
  // Stays true only while every stored value is exactly 1, which lets the adjacency lists do
  // without a value array. A relation without ties counts as binary.
  rel.binary = true;
  for (std::size_t j = 0; j < n; ++j) {
    if (p[j + 1] < p[j])
      Rcpp::stop("Invalid argument: relations[[%i]] has a decreasing slot p", r + 1);
    for (int e = p[j]; e < p[j + 1]; ++e) {
      // Strict increase also rules out duplicate ties. The test e > p[j] keeps the first entry of
      // a column from being compared with the last one of the column before: with p = {0, 2, 3}
      // and rows {0, 1, 0}, entry 2 opens column 1 and may go back to row 0.
      if (idx[e] < 0 || idx[e] >= static_cast<int>(n) ||
          (e > p[j] && idx[e] <= idx[e - 1]))
        Rcpp::stop(
            "Invalid argument: relations[[%i]] has row indices out of range or "
            "not increasing in column %i",
            r + 1, static_cast<int>(j + 1));
      const double v = x[e];
      // Only stored ties are tested here; pairs left out of the matrix never reach the domain
      // check.
      if (!domain.accepts(v))
        Rcpp::stop(
            "Invalid argument: relations[[%i]] has the tie value %g at [%i, %i]; %s",
            r + 1, v, idx[e] + 1, static_cast<int>(j + 1), domain.needs.c_str());
      if (v != 1) rel.binary = false;
    }
  }

  // A relation without ties stays symmetric. One tie without its mirror settles the matter: the
  // break leaves the column and the outer condition then ends the search.
  rel.symmetric = true;
  for (std::size_t j = 0; j < n && rel.symmetric; ++j)
    for (int e = p[j]; e < p[j + 1]; ++e)
      if (!hasMirror(p, idx, x, idx[e], static_cast<int>(j), x[e])) {
        rel.symmetric = false;
        break;
      }
  // The row arrays stay empty here, so row access has to go through out(), which falls back on the
  // columns.
  if (rel.symmetric) return;

  // The ties by row, by a counting sort of the columns: the columns of a
  // row come out ascending.
  const std::size_t nnz = static_cast<std::size_t>(idx.size());
  // Each row is counted one place further on, so that the running sums turn counts into starts.
  // For n = 3 and tie rows 0, 2, 2 the counts {0, 1, 0, 2} become {0, 1, 1, 3}: row 1 is empty and
  // row 2 holds entries 1 and 2.
  rel.rowStart.assign(n + 1, 0);
  for (std::size_t e = 0; e < nnz; ++e) ++rel.rowStart[idx[e] + 1];
  for (std::size_t i = 0; i < n; ++i) rel.rowStart[i + 1] += rel.rowStart[i];
  // One write position per row, copied so that rowStart itself is not disturbed by the filling;
  // the final total is left out because it starts no row.
  std::vector<int> next(rel.rowStart.begin(), rel.rowStart.end() - 1);
  rel.colIndex.resize(nnz);
  if (!rel.binary) rel.rowValues.resize(nnz);
  for (std::size_t j = 0; j < n; ++j) {
    for (int e = p[j]; e < p[j + 1]; ++e) {
      const int at = next[idx[e]]++;
      rel.colIndex[at] = static_cast<int>(j);
      if (!rel.binary) rel.rowValues[at] = x[e];
    }
  }
}

// The exposures of a degree-corrected model, checked against the network;
// `corrected[r]` says whether relation r is degree-corrected, the others'
// cells counting one each.
void readExposures(SEXP exposures, const std::vector<bool>& corrected,
                   SparseNetwork& net) {
  // Without exposures both vectors keep their empty state. readSparseNetwork has by then refused a
  // missing array where a relation needs one.
  if (Rf_isNull(exposures)) return;
  if (TYPEOF(exposures) != REALSXP)
    Rcpp::stop("Invalid argument: exposures must be a numeric array");
  const NumericVector e(exposures);
  const std::size_t n = net.n;
  const std::size_t R = net.nRelations;
  SEXP dimAttr = Rf_getAttrib(exposures, R_DimSymbol);
  // An array without dimensions gives an empty vector here, so it fails the shape test below with
  // the same message.
  const IntegerVector dims =
      Rf_isNull(dimAttr) ? IntegerVector() : IntegerVector(dimAttr);
  if (dims.size() != 3 || dims[0] != static_cast<int>(n) || dims[1] != 2 ||
      dims[2] != static_cast<int>(R))
    Rcpp::stop(
        "Invalid argument: exposures must be an array of %i x 2 x %i (units x "
        "out and in x relations)",
        static_cast<int>(n), static_cast<int>(R));
  // Stored relation by relation, at r * n + u, with out and in apart. The R array interleaves
  // them: for n = 3, unit 2 of relation 1 is read at 8 (out) and 11 (in) and both go to position
  // 5.
  net.exposureOut.resize(n * R);
  net.exposureIn.resize(n * R);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t u = 0; u < n; ++u) {
      // The range test on these two values is written as a negated condition so that NaN, which
      // fails every comparison, is refused as well.
      const double out = e[u + 2 * n * r];
      const double in = e[u + n + 2 * n * r];
      for (const double v : {out, in})
        if (!(v >= 0 && v < R_PosInf))
          Rcpp::stop(
              "Invalid argument: exposures of unit %i in relation %i are %g and %g; "
              "exposures must be finite and at least 0",
              static_cast<int>(u + 1), static_cast<int>(r + 1), out, in);
      if (net.pairsOnce && out != in)
        Rcpp::stop(
            "Invalid argument: exposures of unit %i in relation %i are %g (out) and "
            "%g (in), but an undirected network (directed FALSE) has one exposure "
            "per unit",
            static_cast<int>(u + 1), static_cast<int>(r + 1), out, in);
      // With both exposures 1 their product is 1, so cells of such a relation keep the weight of a
      // single cell.
      if (!corrected[r] && (out != 1 || in != 1))
        Rcpp::stop(
            "Invalid argument: exposures of unit %i in relation %i are %g and %g, "
            "but that relation is not degree-corrected: its exposures must be 1",
            static_cast<int>(u + 1), static_cast<int>(r + 1), out, in);
      net.exposureOut[r * n + u] = out;
      net.exposureIn[r * n + u] = in;
    }
}

}  // namespace

// The result only borrows pointers into this relation's vectors, so it must not outlive the
// relation. A null value pointer means that every listed tie is 1.
Adjacency SparseRelation::in() const {
  Adjacency a;
  a.start = colStart.begin();
  a.index = rowIndex.begin();
  a.value = binary ? nullptr : colValues.begin();
  return a;
}

// In a symmetric relation row i equals column i, so the column arrays serve for both directions.
Adjacency SparseRelation::out() const {
  if (symmetric) return in();
  Adjacency a;
  a.start = rowStart.data();
  a.index = colIndex.data();
  a.value = binary ? nullptr : rowValues.data();
  return a;
}

// The order of the steps matters: the set sizes fix n, which the relations are checked against,
// and the exposures come last because their checks use n, the number of relations and pairsOnce.
SparseNetwork readSparseNetwork(const Rcpp::List& relations, SEXP counted,
                                const IntegerVector& setSizes, bool directed,
                                const std::vector<std::string>& tieModels,
                                SEXP exposures) {
  // At least one model name is required even for an empty list of relations, so tieModels[0] in
  // the message further down exists.
  if (tieModels.size() !=
      static_cast<std::size_t>(std::max<R_xlen_t>(relations.size(), 1)))
    Rcpp::stop("Invalid argument: tieModel names %i models for %i relations",
               static_cast<int>(tieModels.size()),
               static_cast<int>(relations.size()));
  std::vector<TieDomain> domains;
  std::vector<bool> corrected;
  for (const std::string& name : tieModels) {
    domains.push_back(tieDomain(name));
    corrected.push_back(name == "dcpoisson");
  }
  const bool anyCorrected =
      std::find(corrected.begin(), corrected.end(), true) != corrected.end();
  if (anyCorrected && Rf_isNull(exposures))
    Rcpp::stop(
        "Invalid argument: tieModel \"dcpoisson\" needs the exposures of the units");
  if (!anyCorrected && !Rf_isNull(exposures))
    Rcpp::stop(
        "Invalid argument: exposures are given, but tieModel \"%s\" has none; "
        "only \"dcpoisson\" takes them",
        tieModels[0].c_str());
  SparseNetwork net;
  net.pairsOnce = !directed;
  net.nSets = static_cast<std::size_t>(setSizes.size());
  if (net.nSets == 0) Rcpp::stop("Invalid argument: setSizes is empty");
  // The sum is kept in a wider type and tested after every set, before it is narrowed to int. Two
  // sets of 2000000000 units would pass INT_MAX and are refused instead of wrapping.
  long long total = 0;
  net.setStart.assign(net.nSets + 1, 0);
  for (std::size_t s = 0; s < net.nSets; ++s) {
    if (setSizes[s] == NA_INTEGER || setSizes[s] < 1)
      Rcpp::stop(
          "Invalid argument: setSizes[%i] is %i; set sizes must be at least 1",
          static_cast<int>(s + 1), setSizes[s]);
    total += setSizes[s];
    if (total > INT_MAX)
      Rcpp::stop(
          "Invalid argument: setSizes add up to more units than can be indexed");
    // Set s owns units setStart[s] up to, not including, setStart[s + 1]. Sizes 3 and 2 give {0,
    // 3, 5}, so units 3 and 4 belong to set 1.
    net.setStart[s + 1] = static_cast<int>(total);
  }
  net.n = static_cast<std::size_t>(total);
  net.unitSet.resize(net.n);
  for (std::size_t s = 0; s < net.nSets; ++s)
    for (int u = net.setStart[s]; u < net.setStart[s + 1]; ++u)
      net.unitSet[u] = static_cast<int>(s);

  net.nRelations = static_cast<std::size_t>(relations.size());
  const IntegerVector flags(counted);
  const IntegerVector dims = flags.attr("dim");
  const std::size_t S = net.nSets;
  if (dims.size() != 3 || dims[0] != static_cast<int>(S) ||
      dims[1] != static_cast<int>(S) || dims[2] != static_cast<int>(net.nRelations))
    Rcpp::stop(
        "Invalid argument: counted must be an array of %i x %i x %i (sets x sets "
        "x relations)",
        static_cast<int>(S), static_cast<int>(S), static_cast<int>(net.nRelations));
  // The flags are copied in R's column-major order: the first set index runs fastest, then the
  // second, then the relation.
  net.counted.resize(flags.size());
  for (R_xlen_t t = 0; t < flags.size(); ++t) {
    if (flags[t] != 0 && flags[t] != 1)
      Rcpp::stop("Invalid argument: counted must hold 0 and 1 only");
    net.counted[t] = static_cast<unsigned char>(flags[t]);
  }

  net.relations.resize(net.nRelations);
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    readRelation(relations[r], net.n, static_cast<int>(r), net.relations[r],
                 domains[r]);
    // One asymmetric relation is enough to refuse an undirected network, since counting each pair
    // once would have to drop one of two differing values.
    if (net.pairsOnce && !net.relations[r].symmetric)
      Rcpp::stop(
          "Invalid argument: relations[[%i]] is not symmetric, but an undirected "
          "network (directed FALSE) has one value per pair of units",
          static_cast<int>(r + 1));
  }
  readExposures(exposures, corrected, net);
  return net;
}

void checkSparseDiagonal(Diagonale diagonale) {
  if (diagonale == Seperate)
    Rcpp::stop(
        "Invalid argument: the sparse routines treat the diagonal as \"same\" or "
        "\"ignore\", not \"seperate\"");
}

void checkSparsePartition(const SparseNetwork& net, const IntegerVector& clu,
                          const IntegerVector& nClu) {
  if (static_cast<std::size_t>(clu.size()) != net.n)
    Rcpp::stop("Invalid argument: clu has %i entries but the sets hold %i units",
               static_cast<int>(clu.size()), static_cast<int>(net.n));
  // Clusters are numbered from 0 across all sets, and cluBounds[s] is one past the last cluster of
  // set s. With nClu = {2, 3} the bounds are {2, 5}, so units of set 1 may only be in clusters 2
  // to 4.
  const IntegerVector cluBounds = runningSums(nClu);
  for (std::size_t u = 0; u < net.n; ++u) {
    const int s = net.unitSet[u];
    const int first = s == 0 ? 0 : cluBounds[s - 1];
    if (clu[u] == NA_INTEGER || clu[u] < first || clu[u] >= cluBounds[s])
      Rcpp::stop(
          "Invalid argument: unit %i of set %i is in cluster %i, which is not a "
          "cluster of its set (%i to %i)",
          static_cast<int>(u + 1), s + 1, clu[u], first, cluBounds[s] - 1);
  }
}

// Whether each relation (a square dgCMatrix) is symmetric, values
// included: what decides, for a network given without `directed`, whether
// it is undirected. Only the ties are read, of whatever tie model.
// [[Rcpp::export(name = ".sparseSymmetryRoutine")]]
Rcpp::LogicalVector sparseSymmetry(const Rcpp::List& relations) {
  Rcpp::LogicalVector out(relations.size());
  for (R_xlen_t r = 0; r < relations.size(); ++r) {
    SEXP object = relations[r];
    if (!Rf_isS4(object) || !Rf_inherits(object, "dgCMatrix"))
      Rcpp::stop("Invalid argument: relations[[%i]] is not a dgCMatrix",
                 static_cast<int>(r + 1));
    // Each matrix supplies its own size as n, so the relations need not agree in size here.
    const IntegerVector dim = Rcpp::S4(object).slot("Dim");
    if (dim.size() != 2 || dim[0] != dim[1])
      Rcpp::stop("Invalid argument: relations[[%i]] is not square",
                 static_cast<int>(r + 1));
    SparseRelation rel;
    // Any value: the tie model's reader checks them, whichever model reads.
    const TieDomain anyValue{[](double) { return true; }, ""};
    // The slot and row order checks still apply and can stop the call; only the test of the values
    // is lifted.
    readRelation(object, static_cast<std::size_t>(dim[0]), static_cast<int>(r), rel,
                 anyValue);
    // As NA and NaN values pass the reader here, a relation holding one comes out as not
    // symmetric, because such a value never equals its mirror.
    out[r] = rel.symmetric;
  }
  return out;
}
