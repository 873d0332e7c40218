# Peak memory of the default dense fit against greed's on the same planted
# network (K = 8, 0.25 inside a cluster, 0.05 between, one relation, given
# as a plain 0/1 matrix), each call in a fresh child process on one core.
#   Rscript bench/memory-peers.R [--sizes 2000,5000,10000]
#                                [--tools tessarin,reading,greed]
#                                [--cap 2400] [--allocations]
# Columns: the peak resident size of the child (VmHWM), its resident size
# just before the call (R, the package and the network X, n^2 doubles), the
# peak above that, CPU and wall seconds of the call, clusters found and the
# adjusted Rand index against the planted partition. "reading" is the
# reading of the network alone (the tie and weight arrays the search works
# on); --allocations lists every allocation in R of n^2 / 2 bytes or more
# made during the call, with the calls that made it.
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "common.R"))

statusKb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(paste0("^", field), status, value = TRUE)))
}
resetPeak <- function() try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)

# --- the child: one fit -----------------------------------------------------
# `tool` "tessarin" or "greed" runs the default fit; "reading" only reads
# the network into the tie and weight arrays the search works on. Each
# loads its package before the baseline is taken.
args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  job <- readRDS(args[2])
  oneCore()
  if (job$tool == "greed") loadNamespace("greed") else library(Tessarin, lib.loc = job$lib)
  net <- plantedNetwork(job$n, 8L, 1L)
  X <- net$M[, , 1]
  planted <- net$planted
  rm(net)
  invisible(gc(full = TRUE))
  out <- list()
  baseline <- statusKb("VmRSS")
  resetPeak()
  profFile <- tempfile()
  if (isTRUE(job$allocations)) utils::Rprofmem(profFile, threshold = 4 * job$n^2)
  set.seed(1)
  t0 <- proc.time()
  if (job$tool == "tessarin") {
    clu <- kmBlock(X, k = 8)$partition
  } else if (job$tool == "greed") {
    future::plan("sequential")
    clu <- greed::clustering(greed::greed(X, K = 8, verbose = FALSE))
  } else {
    prepared <- Tessarin:::prepareNetwork(X)
    clu <- planted
  }
  t <- proc.time() - t0
  if (isTRUE(job$allocations)) {
    utils::Rprofmem(NULL)
    lines <- grep("^[0-9]+ :", readLines(profFile), value = TRUE)
    out$allocations <- data.frame(
      mb = round(as.numeric(sub(" :.*", "", lines)) / 2^20, 1),
      calls = vapply(strsplit(sub("^[0-9]+ :", "", lines), "\" \""), function(calls) {
        calls <- gsub("\"", "", trimws(calls))
        paste(utils::head(calls[calls != "<Anonymous>"], 4), collapse = " < ")
      }, character(1)))
  }
  out$peakMb <- statusKb("VmHWM") / 1024
  out$baselineMb <- baseline / 1024
  out$cpu <- sum(t[c("user.self", "sys.self")])
  out$elapsed <- t[["elapsed"]]
  out$k <- length(unique(clu))
  out$ari <- mclust::adjustedRandIndex(clu, planted)
  saveRDS(out, args[3])
  quit(save = "no")
}

# --- the parent: every size and tool -----------------------------------------
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
sizes <- as.integer(strsplit(option("sizes", "2000,5000,10000"), ",")[[1]])
tools <- strsplit(option("tools", "tessarin,reading,greed"), ",")[[1]]
cap <- as.numeric(option("cap", "2400"))
allocations <- "--allocations" %in% args
lib <- currentLibrary(dir)

runFit <- function(tool, n) {
  jobFile <- tempfile(fileext = ".rds")
  outFile <- tempfile(fileext = ".rds")
  saveRDS(list(tool = tool, n = n, lib = lib, allocations = allocations), jobFile)
  Sys.setenv(MALLOC_MMAP_THRESHOLD_ = "131072")
  status <- system2("timeout", c(cap, file.path(R.home("bin"), "Rscript"),
                                 shQuote(file.path(dir, "memory-peers.R")), "--child",
                                 shQuote(jobFile), shQuote(outFile)))
  if (status != 0 || !file.exists(outFile)) return(NULL)
  readRDS(outFile)
}

# Children inherit one thread for BLAS and OpenMP from here.
oneCore()
rows <- list()
for (n in sizes) {
  byTool <- list()
  for (tool in tools) {
    out <- runFit(tool, n)
    if (is.null(out)) {
      cat(sprintf("n = %d, %s: no result within %.0f s\n", n, tool, cap))
      next
    }
    byTool[[tool]] <- out
    row <- data.frame(n = n, tool = tool, peakMb = round(out$peakMb),
                      baselineMb = round(out$baselineMb),
                      aboveMb = round(out$peakMb - out$baselineMb),
                      arraysMb = round(16 * n^2 / 2^20), cpu = round(out$cpu, 1),
                      elapsed = round(out$elapsed, 1), k = out$k, ari = round(out$ari, 3))
    formatTable(row)
    if (!is.null(out$allocations)) {
      cat("allocations of n^2 / 2 bytes or more during the call:\n")
      formatTable(out$allocations)
    }
    rows[[length(rows) + 1L]] <- row
  }
  if (all(c("tessarin", "greed") %in% names(byTool))) {
    cat(sprintf("n = %d: peak ours / greed's = %.2f (target at most 1)\n", n,
                byTool$tessarin$peakMb / byTool$greed$peakMb))
  }
}
cat("\nPeak memory of the default dense fit and of greed's:\n")
formatTable(do.call(rbind, rows))
