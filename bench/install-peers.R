# Installs the peer packages (greed, blockmodels, sbm) and what the peer
# benchmarks use beside them (igraphdata for real networks, mclust for the
# adjusted Rand index) into a private library, bench/libs/peers (ignored by
# git), from CRAN. Packages already in that library are skipped; missing
# dependencies go there too.
#   Rscript bench/install-peers.R
# TESSARIN_PEERS_LIB names another library instead.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
lib <- Sys.getenv("TESSARIN_PEERS_LIB", file.path(dir, "libs", "peers"))
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
lib <- normalizePath(lib)
.libPaths(c(lib, .libPaths()))
repos <- c(CRAN = "https://cloud.r-project.org")
options(repos = repos, Ncpus = 2L)

# aricode and GREMLINS (both needed by sbm) need C++17, which R 4.2 does not
# use by default: they are built with a user Makevars. aricode declares no
# C++ standard, so R 4.2 compiles it with CXX (g++ -std=gnu++14), not CXX14:
# both are set.
needCxx17 <- c("aricode", "GREMLINS")
wanted <- c("greed", "blockmodels", "aricode", "GREMLINS", "sbm", "igraphdata", "mclust")

inLib <- function(pkg) file.exists(file.path(lib, pkg, "DESCRIPTION"))

makevars <- tempfile("Makevars-")
writeLines(c("CXX14 = g++ -std=gnu++17", "CXX = g++ -std=gnu++17"), makevars)

installOne <- function(pkg) {
  if (pkg %in% needCxx17) {
    old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
    Sys.setenv(R_MAKEVARS_USER = makevars)
    on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else
      Sys.setenv(R_MAKEVARS_USER = old))
  }
  # Dependencies found in no library go into the private one as well.
  install.packages(pkg, lib = lib, dependencies = NA, quiet = TRUE)
  inLib(pkg)
}

rows <- list()
total <- 0
for (pkg in wanted) {
  if (inLib(pkg)) {
    status <- "present"
    secs <- 0
  } else {
    secs <- system.time(ok <- tryCatch(installOne(pkg), error = function(e) {
      message(pkg, ": ", conditionMessage(e))
      FALSE
    }), gcFirst = FALSE)[["elapsed"]]
    status <- if (ok) "installed" else "FAILED"
  }
  total <- total + secs
  version <- if (inLib(pkg)) as.character(packageVersion(pkg, lib.loc = lib)) else NA
  rows[[pkg]] <- data.frame(package = pkg, version = version, status = status,
                            seconds = round(secs, 1), stringsAsFactors = FALSE)
}
result <- do.call(rbind, rows)
cat("\nPeer library:", lib, "\n")
print(result, row.names = FALSE, right = TRUE)
cat(sprintf("Total install time: %.1f s\n", total))
if (any(result$status == "FAILED" & result$package %in% c("greed", "blockmodels")))
  quit(status = 1)
