# The shared library exposes its three .Call routines first and in order,
# then their twins for any tie model, the internal routines of the R
# functions' search and those of sparse networks, and nothing else.

test_that("the routine table lists the three routines in order with their arities", {
  routines <- getDLLRegisteredRoutines("Tessarin")
  calls <- routines$.Call
  expect_identical(
    names(calls),
    c("_Tessarin_meanByBlocks", "_Tessarin_kmBlock", "_Tessarin_critFunction",
      "_Tessarin_modelMeanByBlocks", "_Tessarin_modelKmBlock",
      "_Tessarin_modelCritFunction",
      "_Tessarin_mergeDown", "_Tessarin_searchBatch",
      "_Tessarin_sparseMeanByBlocks", "_Tessarin_sparseKmBlock",
      "_Tessarin_sparseSearchBatch", "_Tessarin_sparseMergeDown",
      "_Tessarin_sparseSymmetry", "_Tessarin_rowDistancesRoutine",
      "_Tessarin_countedCellsRoutine",
      "_Tessarin_groupColumnSumsRoutine", "_Tessarin_countedTiesRoutine",
      "_Tessarin_firstAsymmetryRoutine", "_Tessarin_nonzeroCountRoutine")
  )
  arity <- vapply(calls, function(x) as.integer(x$numParameters), integer(1))
  # The routines for any tie model, dense and sparse, take the exposures of
  # a degree-corrected model before the tie model; the search batches take
  # a time limit after it.
  expect_identical(unname(arity),
                   c(12L, 16L, 15L, 14L, 18L, 17L, 13L, 20L, 14L, 17L, 19L, 14L, 1L,
                     3L, 6L, 5L, 2L, 2L, 1L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("dynamic symbol lookup is switched off", {
  dll <- getLoadedDLLs()[["Tessarin"]]
  expect_false(unclass(dll)$dynamicLookup)
  # The initialisation entry point is exported by the library but not
  # registered, so with dynamic lookup off R cannot find it by name.
  expect_false(is.loaded("R_init_Tessarin", PACKAGE = "Tessarin"))
  expect_error(getNativeSymbolInfo("R_init_Tessarin", "Tessarin"),
               "no such symbol", fixed = TRUE)
  expect_error(.Call("R_init_Tessarin", PACKAGE = "Tessarin"))
  for (name in c("_Tessarin_meanByBlocks", "_Tessarin_kmBlock",
                 "_Tessarin_critFunction")) {
    expect_true(is.loaded(name, PACKAGE = "Tessarin"), info = name)
  }
})

test_that("R refuses a call with the wrong number of arguments", {
  expect_error(.Call("_Tessarin_meanByBlocks", 1, PACKAGE = "Tessarin"),
               "Incorrect number of arguments (1), expecting 12", fixed = TRUE)
  expect_error(.Call("_Tessarin_kmBlock", 1, 2, PACKAGE = "Tessarin"),
               "Incorrect number of arguments (2), expecting 16", fixed = TRUE)
  expect_error(.Call("_Tessarin_critFunction", PACKAGE = "Tessarin"),
               "Incorrect number of arguments (0), expecting 15", fixed = TRUE)
})

test_that("each routine answers through its registered name with the documented result", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  means <- .Call("_Tessarin_meanByBlocks", M, clu, 2L, 3L, "seperate", "none",
                 NULL, NULL, NULL, NULL, FALSE, 0.01, PACKAGE = "Tessarin")
  expect_named(means, c("meansByBlocs", "meansByCluDiag"))
  fit <- .Call("_Tessarin_kmBlock", M, clu, array(1, dim(M)), rep(1, 3), 3L,
               2L, "same", 1, "none", NULL, NULL, NULL, NULL, -1L, FALSE, 0.01,
               PACKAGE = "Tessarin")
  expect_named(fit, c("bestCf", "bestClu", "IM"))
  expect_type(fit$bestCf, "double")
  expect_length(fit$bestCf, 1)
  expect_type(fit$bestClu, "integer")
  expect_identical(dim(fit$IM), c(2L, 2L, 1L))
  cf <- .Call("_Tessarin_critFunction", M, clu, array(1, dim(M)), rep(1, 3),
              2L, 3L, 1, "same", "none", NULL, NULL, NULL, NULL, FALSE, 0.01,
              PACKAGE = "Tessarin")
  expect_type(cf, "double")
  expect_length(cf, 1)
  expect_null(attributes(cf))
  expect_identical(cf, fit$bestCf)
})

test_that("the wrappers and the plain-R reference take the same arguments in the same order", {
  # One argument list, made by routineArgs(), serves both through do.call();
  # the reference's last argument, tieModel, is that of the routines' twins
  # for any tie model, whose other arguments are the fixed routine's and,
  # before tieModel, the exposures of a degree-corrected model.
  reference <- list(meanByBlocks = refMeanByBlocks, kmBlock = refKmBlock,
                    critFunction = refCritFunction)
  for (routine in names(routineWrappers)) {
    expect_identical(names(formals(reference[[routine]])),
                     c(names(formals(routineWrappers[[routine]])), "tieModel"),
                     info = routine)
    expect_identical(names(formals(modelRoutineWrappers[[routine]])),
                     c(names(formals(routineWrappers[[routine]])), "exposures", "tieModel"),
                     info = routine)
    expect_named(routineArgs(routine, M = threeUnitNetwork(), clu = c(0L, 0L, 1L)),
                 names(formals(routineWrappers[[routine]])))
  }
  expect_length(formals(routineWrappers$meanByBlocks), 12L)
  expect_length(formals(routineWrappers$kmBlock), 16L)
  expect_length(formals(routineWrappers$critFunction), 15L)
})
