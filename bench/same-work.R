# Whether two builds do the same work: default kmBlock() fits after
# set.seed(1), ..., set.seed(seeds) on real networks of
# bench/data/real-networks.rds (and Jazz at k = 8 read as directed), one
# process per build, one core each, the two side by side. Every fit's
# partition, criterion, search report (`fit$search`) and the generator state
# after it (`.Random.seed`) must be identical() between the builds; the CPU
# seconds of each are printed beside them.
#   Rscript bench/same-work.R LIB_BEFORE LIB_AFTER [seeds] [networks]
# seeds: default 3; networks: comma-separated names (default karate,
# macaque, Jazz, Jazz-directed, enron, Football, UKfaculty, Ndrangheta).
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))

args <- commandArgs(TRUE)
arg <- function(i, default) if (length(args) >= i && nzchar(args[i])) args[i] else default

# One build's fits, in a process of its own (two builds of one package
# cannot share a session): --one LIB OUT SEEDS NETWORKS.
fitAll <- function(lib, out, seeds, which) {
  oneCore()
  library(Tessarin, lib.loc = lib)
  nets <- readRDS(file.path(dir, "data", "real-networks.rds"))
  fits <- list()
  for (nm in which) {
    x <- nets[[sub("-directed$", "", nm)]]
    directed <- if (grepl("-directed$", nm)) TRUE else NULL
    for (seed in seq_len(seeds)) {
      set.seed(seed)
      t <- system.time(fit <- kmBlock(x$X, x$k, directed = directed))[["user.self"]]
      fits[[sprintf("%s/%d", nm, seed)]] <- list(
        partition = fit$partition, criterion = fit$criterion, search = fit$search,
        seed = .Random.seed, seconds = t)
    }
  }
  saveRDS(fits, out)
}

if (identical(arg(1, ""), "--one")) {
  fitAll(args[2], args[3], as.integer(args[4]), strsplit(args[5], ",")[[1]])
  quit(save = "no")
}

if (length(args) < 2L) stop("usage: Rscript bench/same-work.R LIB_BEFORE LIB_AFTER [seeds] [networks]")
libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
seeds <- as.integer(arg(3, "3"))
which <- arg(4, "karate,macaque,Jazz,Jazz-directed,enron,Football,UKfaculty,Ndrangheta")
outs <- vapply(names(libs), function(b) tempfile(paste0("same-work-", b, "-"), fileext = ".rds"), "")
script <- file.path(dir, "same-work.R")
for (b in names(libs)) {
  system2(file.path(R.home("bin"), "Rscript"),
          c(shQuote(script), "--one", shQuote(libs[[b]]), shQuote(outs[[b]]), seeds, which),
          wait = b == names(libs)[length(libs)])
}
while (!all(file.exists(outs))) Sys.sleep(1)
Sys.sleep(1)
before <- readRDS(outs[["before"]])
after <- readRDS(outs[["after"]])
stopifnot(identical(names(before), names(after)))
fields <- c("partition", "criterion", "search", "seed")
rows <- lapply(names(before), function(fit) {
  same <- vapply(fields, function(f) identical(before[[fit]][[f]], after[[fit]][[f]]), TRUE)
  data.frame(fit = fit, same = all(same),
             differs = paste(fields[!same], collapse = ","),
             beforeCpu = before[[fit]]$seconds, afterCpu = after[[fit]]$seconds)
})
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
cat(sprintf("%d of %d fits identical; CPU s before %.2f, after %.2f\n",
            sum(table$same), nrow(table), sum(table$beforeCpu), sum(table$afterCpu)))
if (!all(table$same)) quit(save = "no", status = 1)
