#' @keywords internal
#' @useDynLib Tessarin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats fitted logLik
#' @importFrom Matrix Matrix
#' @importFrom RSpectra svds
#' @importFrom utils globalVariables
"_PACKAGE"
