# What a golden fit (golden/make-golden.R, test-golden-fits.R) must
# reproduce: the fit of a case from its seed (four starts, at most 120
# searches) and R's generator after it.
goldenOutcome <- function(case) {
  set.seed(case$seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  fit <- do.call(kmBlock, c(list(case$network), case$args,
                            list(nStart = 4L, control = kmControl(maxStarts = 120L))))
  list(partition = fit$partition, criterion = fit$criterion, criteria = fit$criteria,
       startType = fit$startType, IM = fit$IM, diagonalDensities = fit$diagonalDensities,
       seed = get(".Random.seed", envir = globalenv()))
}
