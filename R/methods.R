# Methods of a fit: print, summary, logLik, fitted.

#' Print, summarise and inspect a blockmodel fit
#'
#' `print()` shows the settings, the tie model of each relation, the
#' criterion, how many starts reached it, the cluster sizes and the block
#' parameters: densities, rates (for `"dcpoisson"` the expected ties between
#' the blocks, omega) or means, to `digits` significant digits, with the
#' variance of a Gaussian relation and the range of the unit parameters
#' (theta) of a degree-corrected one. `summary()` adds the members of
#' every cluster, the ICL (see [selectK()]) and, given the true partition,
#' the adjusted Rand index of the fit against it.
#'
#' @param x,object A fit from [kmBlock()] (or its summary).
#' @param truth Optional known partition of the units, for the adjusted Rand
#'   index: one label per unit, the labels of the units of one set (a vector
#'   as long as that set), or a list of labels by set, named by set (such as
#'   `list(rows = ...)` for a two-mode fit) or one element per set in order,
#'   `NULL` for a set whose groups are not known. Given for every set of
#'   several, the index is reported over all units and per set; else for the
#'   sets given.
#' @param digits Significant digits of the block parameters shown.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.tessarinFit"`; `print()`
#'   returns its argument invisibly. `fitted()`: the tie probability of every
#'   pair of units under the fit, in the network's shape: an n x n matrix for
#'   one relation, an n x n x R array for R relations (n1 x n2 for a two-mode
#'   fit, rows by columns), named by unit and relation; `NA` where the model
#'   has no density (the diagonal when it is ignored, blocks without counted
#'   cells). `logLik()`: minus the criterion,
#'   with the number of free parameters (`df`) and of counted cells (`nobs`).
#' @examples
#' set.seed(2)
#' sim <- simulateBlockmodel(clusterSizes = c(6, 6),
#'                           densities = matrix(c(0.9, 0.1, 0.1, 0.8), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' print(fit)
#' summary(fit, truth = sim$partition)
#' @name tessarinFit-methods
NULL

#' @rdname tessarinFit-methods
#' @export
print.tessarinFit <- function(x, digits = 3, ...) {
  cat("Stochastic blockmodel fit (Tessarin)\n")
  describeLayout(x)
  s <- x$settings
  # eps floors densities and rates; Gaussian means have no floor, so a fit of
  # Gaussian relations alone does not show it.
  floored <- !all(familyNames(fitFamily(x)) == "gaussian")
  estimation <- if (s$regularize) "regularised densities" else if (floored) paste0("eps ", format(s$eps))
  cat(sprintf("Settings: %s\n", paste(c(
    sprintf("diagonal \"%s\"", s$diagonal), sprintf("borderType \"%s\"", s$borderType),
    estimation, paste("weightClusterSize", format(s$weightClusterSize))), collapse = ", ")))
  describeTieModels(x)
  printed <- engineOps(fitEngine(x))$printed
  if (!is.null(printed)) cat(printed, "\n", sep = "")
  if (!is.null(x$search)) {
    cat(sprintf("Criterion: %s\n", format(x$criterion, digits = 8)))
    describeSearch(x$search, x$criterion)
  } else {
    cat(sprintf("Criterion: %s\n", format(x$criterion, digits = 8)))
  }
  if (!is.null(x$unobserved)) {
    u <- x$unobserved
    cat(sprintf("Unobserved cells: %d, densities over the observed cells (%s)\n", u$cells,
                if (is.na(u$rounds)) "no fixed point in 100 rounds" else
                  sprintf("fixed point after %d round(s)", u$rounds)))
  }
  cat("Cluster sizes:\n")
  printClusterSizes(x)
  printDensities(x, digits)
  invisible(x)
}

# How the search went, in three lines: the effort, how many independent
# fresh starts reached the best and how far the others ended, and why it
# stopped, with what to do where it stopped at a cap. Fits made before the
# search counted distinct starts say what they recorded.
describeSearch <- function(s, criterion) {
  cat(sprintf("Search: %d searches in %d round(s), stopped by %s\n", s$starts, s$rounds,
              s$stopped))
  if (is.null(s$independent)) {
    cat(sprintf("  reached by %d of %d fresh starts\n", s$agreeing, s$fresh))
    return(invisible())
  }
  if (identical(s$stop, "unique")) {
    cat("  one cluster per set: the partition is the only one\n")
    return(invisible())
  }
  clones <- if (s$independent < s$fresh) {
    sprintf(" (%d fresh starts, copies of one view's start counted once)", s$fresh)
  } else {
    ""
  }
  # Fits made before the tolerance reached the best exactly.
  within <- if (!is.null(s$exact) && s$agreeing > s$exact) {
    sprintf(", within %s of it (%d exactly)", format(s$relTol), s$exact)
  } else {
    ""
  }
  cat(sprintf("  reached by %d of %d distinct fresh starts%s%s\n", s$agreeing, s$independent,
              within, clones))
  if (!is.na(s$gapWorst)) {
    scale <- max(abs(criterion), 1e-300)
    cat(sprintf("  the others ended a median %s (%s%%) and at worst %s (%s%%) above it\n",
                format(signif(s$gapMedian, 3)), format(signif(100 * s$gapMedian / scale, 2)),
                format(signif(s$gapWorst, 3)), format(signif(100 * s$gapWorst / scale, 2))))
  }
  if (isTRUE(s$short)) {
    cat(sprintf(paste0("  The search stopped short, at %s, before enough distinct starts ",
                       "agreed: the criterion may not be the best. Raise %s in ",
                       "kmControl() or nStart, or fit again with start = fit$partition.\n"),
                s$stopped, if (identical(s$stop, "maxTime")) "maxTime" else "maxStarts"))
  }
  if (isFALSE(s$embedded)) {
    cat(paste0("  No informed start was made: the spectral embedding of the units would not ",
               "have fit in maxTime, so every fresh start was random.\n"))
  }
  if (isTRUE(s$timedOut > 0L)) {
    cat(sprintf("  %d search(es) ended at maxTime before they settled.\n", s$timedOut))
  }
  invisible()
}

describeLayout <- function(x) {
  ss <- x$sets$setSizes
  nRel <- length(x$relationNames)
  kind <- if (isFALSE(x$sets$directed)) "undirected" else "directed"
  if (x$sets$twoMode) {
    cat(sprintf("Two-mode network: %d rows x %d columns, %d relation(s)\n",
                ss[1], ss[2], nRel))
  } else if (length(ss) == 1L) {
    cat(sprintf("One-mode %s network: %d units, %d relation(s)\n", kind, ss[1], nRel))
  } else {
    cat(sprintf("%s network of %d linked sets (%s units), %d relation(s)\n",
                if (kind == "directed") "Directed" else "Undirected",
                length(ss), paste(ss, collapse = " + "), nRel))
  }
  cat(sprintf("Clusters: %s\n", paste(sprintf("%s %d", names(x$k), x$k), collapse = ", ")))
}

printClusterSizes <- function(x) {
  for (s in seq_along(x$clusters)) {
    sizes <- tabulate(x$clusters[[s]], x$k[s])
    cat(sprintf("  %s: %s\n", names(x$clusters)[s], paste(sizes, collapse = " ")))
  }
}

# What the block parameter of each tie model is and how it is shown: its
# name in print and in the colour key, and the colour scale it calls for
# ("unit": densities on [0, 1]; "log": rates, which span decades; "diverging":
# means that may be negative, centred at 0).
familyView <- function(family) {
  name <- if (is.list(family)) family$name else family
  view <- function(what, plural, heading, model, scale) {
    list(what = what, plural = plural, heading = heading, model = model, scale = scale)
  }
  views <- list(
    bernoulli = view("density", "densities", "Block densities", "block densities", "unit"),
    poisson = view("rate", "rates", "Block rates", "block rates", "log"),
    dcpoisson = view("rate", "rates", "Expected ties between blocks (omega)",
                     "degree-corrected block rates", "log"),
    gaussian = view("mean", "means", "Block means", "block means, one variance per relation",
                    "diverging")
  )
  shown <- views[[name]]
  if (is.null(shown)) shown <- view("mean", "means", "Block means", "block means", "linear")
  c(list(name = name), shown)
}

# The tie model of every relation: one line when all relations share it.
describeTieModels <- function(x) {
  views <- lapply(fitFamilies(x), familyView)
  shown <- vapply(views, function(v) sprintf("%s (%s)", v$name, v$model), character(1))
  if (length(unique(shown)) <= 1L) {
    cat(sprintf("Tie model: %s\n", shown[1]))
  } else {
    cat(sprintf("Tie models: %s\n",
                paste(sprintf("\"%s\" %s", x$relationNames, shown), collapse = ", ")))
  }
}

# Block parameters to `digits` significant digits, so that the small rates
# and densities of a sparse network do not read as 0.
printDensities <- function(x, digits) {
  IM <- x$IM
  rel <- dimnames(IM)[[3]]
  families <- fitFamilies(x)
  for (r in seq_along(rel)) {
    view <- familyView(families[[r]])
    cat(sprintf("%s, relation \"%s\":\n", view$heading, rel[r]))
    m <- IM[, , r, drop = TRUE]
    if (!is.matrix(m)) m <- matrix(m, 1, 1, dimnames = dimnames(IM)[1:2])
    if (x$sets$twoMode) {
      rows <- seq_len(x$k[1])
      m <- m[rows, -rows, drop = FALSE]
    }
    print(signif(m, digits), na.print = ".")
    printUnitScale(x, r, view, digits)
  }
  if (!is.null(x$diagonalDensities)) {
    views <- lapply(families, familyView)
    whats <- unique(vapply(views, function(v) v$plural, character(1)))
    cat(sprintf("Diagonal %s (cluster x relation):\n", paste(whats, collapse = " / ")))
    print(signif(x$diagonalDensities, digits), na.print = ".")
  }
}

# What a relation's family adds to its block parameters: the variance of a
# Gaussian relation, the range of the unit parameters of a degree-corrected
# one.
printUnitScale <- function(x, r, view, digits) {
  if (view$name == "gaussian" && !is.null(x$variances)) {
    cat(sprintf("Variance: %s\n", format(signif(x$variances[[r]], digits))))
  }
  if (view$name == "dcpoisson" && !is.null(x$unitParameters)) {
    theta <- x$unitParameters[[r]]
    span <- function(v) {
      v <- v[is.finite(v)]
      if (!length(v)) return("none")
      paste(format(signif(range(v), digits)), collapse = " to ")
    }
    if (!is.list(theta)) theta <- list(out = theta, `in` = theta)
    if (identical(theta$out, theta$`in`)) {
      cat(sprintf("Unit parameters (theta, summing to 1 in each cluster): %s\n",
                  span(theta$out)))
    } else {
      cat(sprintf("Unit parameters (theta, summing to 1 in each cluster): out %s, in %s\n",
                  span(theta$out), span(theta$`in`)))
    }
  }
}

#' @rdname tessarinFit-methods
#' @export
summary.tessarinFit <- function(object, truth = NULL, ...) {
  ari <- if (is.null(truth)) NULL else truthAgreement(object, truth)
  members <- lapply(object$clusters, function(v) split(names(v), factor(v, seq_len(max(v, 1)))))
  structure(list(fit = object, icl = iclOf(object), ari = ari, members = members),
            class = "summary.tessarinFit")
}

#' @rdname tessarinFit-methods
#' @export
print.summary.tessarinFit <- function(x, digits = 3, ...) {
  print(x$fit, digits = digits)
  cat(sprintf("ICL: %s\n", format(x$icl, digits = 8)))
  if (!is.null(x$ari)) {
    if (length(x$ari) == 1L) {
      cat(sprintf("Adjusted Rand index against the given partition: %.4f\n", x$ari))
    } else {
      cat(sprintf("Adjusted Rand index against the given partition: %s\n",
                  paste(sprintf("%s %.4f", names(x$ari), x$ari), collapse = ", ")))
    }
  }
  cat("Members:\n")
  for (s in seq_along(x$members)) {
    for (j in seq_along(x$members[[s]])) {
      m <- x$members[[s]][[j]]
      shown <- if (length(m) > 12L) c(m[1:12], sprintf("... (%d more)", length(m) - 12L)) else m
      cat(sprintf("  %s %d: %s\n", names(x$members)[s], j, paste(shown, collapse = " ")))
    }
  }
  invisible(x)
}

# The adjusted Rand index of a fit against known labels: of every unit when
# they cover every set (with the index per set for several sets), else of
# the sets given, as known groups are often known for one set only.
truthAgreement <- function(fit, truth) {
  sets <- rep.int(seq_along(fit$k), fit$sets$setSizes)
  setNames <- names(fit$k)
  perSet <- truthBySet(truth, fit$sets$setSizes, setNames)
  for (s in which(!vapply(perSet, is.null, logical(1)))) {
    if (anyNA(perSet[[s]])) {
      at <- which(is.na(perSet[[s]]))[1]
      if (length(perSet) > 1L && !all(lengths(perSet) > 0L)) {
        argError(paste0("`truth` for set \"%s\" is NA at unit %d; the known partition needs ",
                        "a label for every unit of the set"), setNames[s], at)
      }
      argError("`truth[%d]` is NA; the known partition needs a label for every unit",
               at + sum(fit$sets$setSizes[seq_len(s - 1L)]))
    }
  }
  given <- which(!vapply(perSet, is.null, logical(1)))
  one <- function(s) adjustedRandIndex(fit$partition[sets == s], perSet[[s]])
  if (length(fit$k) == 1L) return(one(1L))
  out <- vapply(given, one, numeric(1))
  names(out) <- setNames[given]
  if (length(given) == length(fit$k)) {
    # Labels of one vector keep their meaning across sets; those of a list
    # are labels within each set.
    all <- if (is.list(truth)) unlist(lapply(given, function(s) paste(s, perSet[[s]]))) else truth
    out <- c(all = adjustedRandIndex(fit$partition, all), out)
  }
  out
}

# Known labels as a list by set (NULL for a set without them): from one label
# per unit, from the labels of one set (told by their number), or from a list
# by set, named by set or in the sets' order.
truthBySet <- function(truth, setSizes, setNames) {
  nSets <- length(setSizes)
  n <- sum(setSizes)
  ends <- cumsum(setSizes)
  bySet <- function(v) lapply(seq_len(nSets), function(s) v[(ends[s] - setSizes[s] + 1L):ends[s]])
  if (is.factor(truth)) truth <- as.character(truth)
  if (!is.list(truth)) {
    if (!is.atomic(truth) || is.null(truth)) {
      argError("`truth` must be labels of the units, or a list of labels by set; found %s",
               describeObject(truth))
    }
    if (length(truth) == n) return(bySet(truth))
    fits <- which(setSizes == length(truth))
    if (length(fits) == 1L) {
      out <- vector("list", nSets)
      out[fits] <- list(truth)
      return(out)
    }
    if (length(fits) > 1L) {
      argError(paste0("`truth` has %d labels, the size of several sets (%s); give a list ",
                      "named by set, such as list(%s = ...)"),
               length(truth), paste(setNames[fits], collapse = ", "), setNames[fits[1]])
    }
    argError("`truth` must give one label per unit (%d)%s; found %d", n,
             if (nSets > 1L) sprintf(" or per unit of one set (%s)",
                                     paste(setSizes, collapse = " or ")) else "",
             length(truth))
  }
  nm <- names(truth)
  if (is.null(nm) || all(!nzchar(nm))) {
    if (length(truth) != nSets) {
      argError("`truth` as an unnamed list must have one element per set (%d); found %d",
               nSets, length(truth))
    }
    nm <- setNames
  }
  bad <- setdiff(nm, setNames)
  if (length(bad)) {
    argError("`truth` names the set \"%s\", which the fit does not have; its sets are %s",
             bad[1], paste(sprintf("\"%s\"", setNames), collapse = ", "))
  }
  out <- vector("list", nSets)
  for (i in seq_along(truth)) {
    s <- match(nm[i], setNames)
    v <- truth[[i]]
    if (is.null(v)) next
    if (is.factor(v)) v <- as.character(v)
    if (!is.atomic(v) || length(v) != setSizes[s]) {
      argError("`truth$%s` must give one label per unit of the set (%d); found %s",
               nm[i], setSizes[s], if (is.atomic(v)) length(v) else describeObject(v))
    }
    out[s] <- list(v)
  }
  if (all(vapply(out, is.null, logical(1)))) {
    argError("`truth` gives no labels; give the known labels of at least one set")
  }
  out
}

# Adjusted Rand index of two partitions (Hubert and Arabie, 1985).
adjustedRandIndex <- function(a, b) {
  tab <- table(a, b)
  comb2 <- function(v) sum(v * (v - 1) / 2)
  sumCells <- comb2(tab)
  sumA <- comb2(rowSums(tab))
  sumB <- comb2(colSums(tab))
  total <- comb2(sum(tab))
  # Fewer than two units have no pairs to disagree on.
  if (total == 0) return(1)
  expected <- sumA * sumB / total
  maxIndex <- (sumA + sumB) / 2
  if (maxIndex == expected) return(1)
  (sumCells - expected) / (maxIndex - expected)
}

#' @rdname tessarinFit-methods
#' @export
logLik.tessarinFit <- function(object, ...) {
  val <- -object$criterion - logLikConstantOf(object, "fit")
  attr(val, "df") <- as.integer(nParameters(object))
  attr(val, "nobs") <- sum(object$counted$offDiag) + sum(object$counted$diag)
  class(val) <- "logLik"
  val
}


#' @rdname tessarinFit-methods
#' @export
fitted.tessarinFit <- function(object, ...) {
  out <- unitProbabilities(object, "fitted()", held = 2)
  if (object$sets$twoMode) out <- incidencePart(out, object$sets$setSizes[1])
  # One relation is a matrix, indexed as the network was.
  if (dim(out)[3] == 1L) out <- matrix(out, dim(out)[1], dim(out)[2], dimnames = dimnames(out)[1:2])
  out
}

# The tie probability of every ordered pair of units (n x n x R, with unit
# and relation names): the family's expected value from the density of the
# pair's block, NA where the model has none (the diagonal when it is
# ignored, blocks without counted cells).
# A fit of a large sparse network has no room for its n x n arrays: the
# caller `what` holds about `held` such arrays of doubles at its peak (the
# result and the copies made on the way), checked before any is made.
unitProbabilities <- function(fit, what, held) {
  clu <- unname(fit$partition)
  n <- length(clu)
  nRel <- dim(fit$IM)[3]
  checkHeldBytes(held * 8 * as.double(n)^2 * nRel,
                 sprintf("%s of a fit of %d units and %d relation(s)", what, n, nRel),
                 "ask predict(fit, pairs = ...) for the pairs you need")
  out <- array(NA_real_, c(n, n, nRel),
               dimnames = list(fit$unitNames, fit$unitNames, fit$relationNames))
  for (r in seq_len(nRel)) {
    out[, , r] <- fit$IM[clu, clu, r]
    dg <- cbind(seq_len(n), seq_len(n), r)
    if (!is.null(fit$diagonalDensities)) {
      out[dg] <- fit$diagonalDensities[clu, r]
    } else if (fit$settings$diagonal == "ignore") {
      out[dg] <- NA
    }
  }
  families <- fitFamilies(fit)
  for (r in seq_len(nRel)) {
    m <- slice(out, r)
    out[, , r] <- families[[r]]$expected(m, row(m), col(m), fit, r)
  }
  out
}

# The rows-to-columns part of an (n1 + n2)-unit array: the incidence's shape.
incidencePart <- function(a, n1) {
  n <- dim(a)[1]
  a[seq_len(n1), n1 + seq_len(n - n1), , drop = FALSE]
}
