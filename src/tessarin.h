// Shared types of the blockmodel core and the functions its operations share.
#ifndef TESSARIN_H
#define TESSARIN_H

#include "Tessarin_types.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

// How the diagonal cells (a unit's tie with itself) enter the model.
enum Diagonale { Same = 0, Ignore = 1, Seperate = 2 };

// How estimated densities are held to the user's bounds.
enum BorderType { None = 0, Inside = 1, Outside = 2 };

std::ostream& operator<<(std::ostream& os, Diagonale diagonale);
Diagonale getDiagonale(const std::string& diagonal);
BorderType getBorderType(const std::string& borderType);

// A lower and an upper bound for every density; an absent bound is -Inf/+Inf.
template <typename T>
class Borders {
 public:
  T lower;
  T upper;

  Borders() {}
  Borders(std::uint64_t rows, std::uint64_t cols)
      : lower(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols)),
        upper(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols)) {
    fillUnbounded();
  }
  Borders(std::uint64_t rows, std::uint64_t cols, std::uint64_t slices)
      : lower(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols),
              static_cast<arma::uword>(slices)),
        upper(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols),
              static_cast<arma::uword>(slices)) {
    fillUnbounded();
  }
  Borders(const T& lowerBound, const T& upperBound)
      : lower(lowerBound), upper(upperBound) {}

  // Unchecked: the bound assembly has already compared the shapes with K and R.
  double getLowerAt(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return lower.at(static_cast<arma::uword>(i), static_cast<arma::uword>(j),
                    static_cast<arma::uword>(k));
  }
  double getUpperAt(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return upper.at(static_cast<arma::uword>(i), static_cast<arma::uword>(j),
                    static_cast<arma::uword>(k));
  }

 private:
  void fillUnbounded() {
    lower.fill(R_NegInf);
    upper.fill(R_PosInf);
  }
};

typedef Borders<arma::Cube<double> > CubeBorders;
typedef Borders<arma::Mat<double> > MatBorders;

// Options and bounds.
void checkInputBorders(const Diagonale& diagonale,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);
void assembleBorders(Diagonale diagonale, BorderType borderType,
                     const Rcpp::Nullable<arma::cube>& bordersMatLower,
                     const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                     int nClusters, arma::uword nRelations,
                     CubeBorders& bordersMat, MatBorders& bordersSeperate);

// Set and cluster bookkeeping.
int totalClusters(const IntegerVector& nClu);
IntegerVector runningSums(const IntegerVector& counts);
IntegerVector cluSetFromCounts(const IntegerVector& nClu, int nClusters);
void cluSetFromPartition(const IntegerVector& clu,
                         const IntegerVector& setBounds, int nClusters,
                         IntegerVector& cluSet, IntegerVector& cluSizes);
IntegerVector countClusterSizes(const IntegerVector& clu, int nClusters);
IntegerVector countClustersPerSet(const IntegerVector& cluSet, int nSets);
NumericVector computeLogProportions(const IntegerVector& cluSizes,
                                    const IntegerVector& cluSet,
                                    const IntegerVector& setSizes);
void recountClusters(const IntegerVector& newCluSizes,
                     const IntegerVector& cluSet,
                     const IntegerVector& setSizes, IntegerVector& cluSizes,
                     NumericVector& logProportions);
int belongsTo(const int& x, const IntegerVector& bounds);

// Layout checks that keep every later read inside its array.
void checkClusterCounts(const IntegerVector& nClu,
                        const IntegerVector& setSizes, bool oneCountPerSet);
void checkOptimisationLayout(const arma::cube& M, const IntegerVector& clu,
                             const arma::cube& weights,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu);
void checkClusterTotal(int nClusters);

// Estimation of block densities.
void superblockMeansFun(const arma::cube& M, const IntegerVector& setSizes,
                        Diagonale diagonale, arma::cube& superblockMeans,
                        arma::mat& superblockDiagMeans);
double meanMatrix(const arma::mat& x);
arma::mat relationsMeans(const arma::cube& M, const IntegerVector& setSizes);
void meansByBlocks(const arma::cube& M, arma::cube& IM,
                   const IntegerVector& clu, const IntegerVector& nClu,
                   arma::mat& meansByCluDiag,
                   const arma::cube& superblockMeans,
                   const arma::mat& superblockDiagMeans, BorderType borderType,
                   const CubeBorders& bordersMat,
                   const MatBorders& bordersSeperate, Diagonale diagonale,
                   bool regularize, double eps);

// Criterion and optimisation.
inline double cellTerm(double x, double w, double mu) {
  double a = x * std::log(mu);
  double b = (1 - x) * std::log(1 - mu);
  return (a + b) * (-w);
}

double criterialFunction(const arma::cube& M, const IntegerVector& clu,
                         const arma::cube& weights,
                         const NumericVector& unitWeights,
                         const arma::cube& IM, const arma::mat& meansByCluDiag,
                         Diagonale diagonale,
                         const NumericVector& logProportions,
                         double weightClusterSize);
void setGroups(const arma::cube& M, IntegerVector& clu,
               const arma::cube& weights, const NumericVector& unitWeights,
               const arma::cube& IM, const IntegerVector& nClu,
               const IntegerVector& setSizes, const arma::mat& meansByCluDiag,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions);

// The cells of M and weights arranged once per optimisation for the
// reassignment pass and the criterion: unit i's row as (tie, weight) pairs,
// unit after unit and relation within unit, in the order the sums read them;
// its column is read in place from M and weights, where it is contiguous.
struct CellLayout {
  std::size_t n = 0;
  std::size_t nRelations = 0;
  std::vector<double> rowCells;  // pair (M(i,k,r), weights(i,k,r)) at 2 * ((i n + k) R + r)
  const double* ties = nullptr;
  const double* cellWeights = nullptr;
  std::size_t weightRows = 0;
  std::size_t weightSlice = 0;
  // A unit is regular when every cell its cost counts has a finite positive
  // weight and a tie value in [0, 1]: then every cell term has one sign and
  // its candidates can be ranked from totals by cluster.
  std::vector<unsigned char> regular;
};

CellLayout buildCellLayout(const arma::cube& M, const arma::cube& weights,
                           Diagonale diagonale);
void setGroups(const arma::cube& M, IntegerVector& clu,
               const arma::cube& weights, const NumericVector& unitWeights,
               const arma::cube& IM, const IntegerVector& nClu,
               const IntegerVector& setSizes, const arma::mat& meansByCluDiag,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions, const CellLayout& layout);
double criterialFunction(const arma::cube& M, const IntegerVector& clu,
                         const arma::cube& weights,
                         const NumericVector& unitWeights,
                         const arma::cube& IM, const arma::mat& meansByCluDiag,
                         Diagonale diagonale,
                         const NumericVector& logProportions,
                         double weightClusterSize, const CellLayout& layout);

#endif
