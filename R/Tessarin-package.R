#' @keywords internal
#' @useDynLib Tessarin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
