#' @keywords internal
#' @useDynLib Tessarin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats fitted logLik
"_PACKAGE"
