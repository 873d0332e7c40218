# Methods of a fit: print, summary, logLik, fitted.

#' Print, summarise and inspect a blockmodel fit
#'
#' `print()` shows the settings, the criterion, how many starts reached it,
#' the cluster sizes and the block densities. `summary()` adds the members of
#' every cluster, the ICL (see [selectK()]) and, given the true partition,
#' the adjusted Rand index of the fit against it.
#'
#' @param x,object A fit from [kmBlock()] (or its summary).
#' @param truth Optional known partition of the units (one label per unit,
#'   or a list of labels per set), for the adjusted Rand index.
#' @param digits Digits of the densities shown.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.tessarinFit"`; `print()`
#'   returns its argument invisibly. `fitted()`: the tie probability of every
#'   pair of units under the fit, in the network's shape: an n x n x R array
#'   (n1 x n2 x R for a two-mode fit, rows by columns) named by unit and
#'   relation; `NA` where the model has no density (the diagonal when it is
#'   ignored, blocks without counted cells). `logLik()`: minus the criterion,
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
  cat(sprintf("Settings: diagonal \"%s\", borderType \"%s\", %s, weightClusterSize %s\n",
              s$diagonal, s$borderType,
              if (s$regularize) "regularised densities" else paste0("eps ", format(s$eps)),
              format(s$weightClusterSize)))
  if (identical(x$engine, "sparse")) {
    cat("Engine: sparse (ties held as sparse matrices)\n")
  }
  if (!is.null(x$search)) {
    s <- x$search
    cat(sprintf(paste0("Criterion: %s (best of %d searches in %d round(s); reached by %d ",
                       "of %d fresh starts; stopped by %s)\n"),
                format(x$criterion, digits = 8), s$starts, s$rounds, s$agreeing, s$fresh,
                s$stopped))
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

printDensities <- function(x, digits) {
  IM <- x$IM
  rel <- dimnames(IM)[[3]]
  for (r in seq_along(rel)) {
    cat(sprintf("Block densities, relation \"%s\":\n", rel[r]))
    m <- IM[, , r, drop = TRUE]
    if (!is.matrix(m)) m <- matrix(m, 1, 1, dimnames = dimnames(IM)[1:2])
    if (x$sets$twoMode) {
      rows <- seq_len(x$k[1])
      m <- m[rows, -rows, drop = FALSE]
    }
    print(round(m, digits), na.print = ".")
  }
  if (!is.null(x$diagonalDensities)) {
    cat("Diagonal densities (cluster x relation):\n")
    print(round(x$diagonalDensities, digits), na.print = ".")
  }
}

#' @rdname tessarinFit-methods
#' @export
summary.tessarinFit <- function(object, truth = NULL, ...) {
  ari <- NULL
  if (!is.null(truth)) {
    if (is.list(truth)) truth <- unlist(lapply(seq_along(truth), function(s) {
      paste(s, truth[[s]])
    }))
    if (length(truth) != length(object$partition)) {
      argError("`truth` must give one label per unit (%d); found %d",
               length(object$partition), length(truth))
    }
    if (anyNA(truth)) {
      argError("`truth[%d]` is NA; the known partition needs a label for every unit",
               which(is.na(truth))[1])
    }
    ari <- adjustedRandIndex(object$partition, truth)
    if (length(object$k) > 1L) {
      sets <- rep.int(seq_along(object$k), object$sets$setSizes)
      ari <- c(all = ari, vapply(seq_along(object$k), function(s) {
        adjustedRandIndex(object$partition[sets == s], truth[sets == s])
      }, numeric(1)))
      names(ari)[-1] <- names(object$k)
    }
  }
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
  fitFamily(fit)$expected(out, slice.index(out, 1L), slice.index(out, 2L), fit)
}

# The rows-to-columns part of an (n1 + n2)-unit array: the incidence's shape.
incidencePart <- function(a, n1) {
  n <- dim(a)[1]
  a[seq_len(n1), n1 + seq_len(n - n1), , drop = FALSE]
}
