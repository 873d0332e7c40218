# Fuzzer driver: runs seeded random calls of the compiled routines (and of the
# exported R functions described in rfunctions.R) in child R processes, each
# under an address-space limit, and watches them: a child that dies in a call
# is a crash, one that stops making progress is a hang. Every other call must
# end with a value of the expected shape or an R error with a message (or,
# for the few long fits given a time limit, that limit's error), must leave
# its arguments unchanged, and, when it passes arrays of other types than
# double (some of them under gctorture), must give what the same call with
# double arrays gives.
#
#   Rscript tests/fuzz/fuzz.R --calls 100000 --seed 1 --workers 8
#   Rscript tests/fuzz/fuzz.R --seed 1 --replay 4711     # one call, in this process
#
# Options: --calls N (1000), --seed S (1), --first ID (1), --workers W (4),
# --batch B calls per child (500), --timeout T seconds without progress (60),
# --memory MB address space per child (4096; 0 for none), --out DIR (a temporary dir),
# --replay ID, --print (with --replay: dput() the arguments).
# The exit status is 1 when any call ended in anything but a value or an error.

parseOptions <- function(args) {
  opts <- list(calls = 1000, seed = 1, first = 1, workers = 4, batch = 500,
               timeout = 60, memory = 4096, out = NULL, replay = NULL, print = FALSE)
  i <- 1L
  while (i <= length(args)) {
    key <- sub("^--", "", args[i])
    if (!key %in% names(opts)) stop("unknown option ", args[i], call. = FALSE)
    if (key == "print") {
      opts$print <- TRUE
      i <- i + 1L
      next
    }
    value <- args[i + 1L]
    opts[[key]] <- if (key == "out") value else as.numeric(value)
    i <- i + 2L
  }
  opts
}

fuzzDir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(dirname(file[1]))
}

replayOne <- function(opts, dir) {
  suppressPackageStartupMessages(library(Tessarin))
  source(file.path(dir, "generators.R"))
  if (file.exists(file.path(dir, "rfunctions.R"))) source(file.path(dir, "rfunctions.R"))
  case <- fuzzCase(opts$seed, opts$replay, fuzzTargets())
  cat("seed", opts$seed, "call", opts$replay, "target", case$target, "\n")
  if (opts$print) dput(case$args) else utils::str(case$args, give.attr = TRUE, vec.len = 3)
  result <- runCase(case)
  cat("outcome:", result$class, "\n")
  if (!is.null(result$message)) cat("message:", result$message, "\n")
  if (result$class == "value") utils::str(result$value)
}

startChild <- function(dir, opts, from, to, workDir) {
  progress <- file.path(workDir, sprintf("progress-%d-%d.tsv", from, to))
  unlink(progress)
  rscript <- file.path(R.home("bin"), "Rscript")
  # --memory 0 leaves the address space alone (a sanitizer build reserves
  # terabytes of shadow memory; limit it through ASAN_OPTIONS instead).
  limit <- if (opts$memory > 0) sprintf("ulimit -v %d; ", as.integer(opts$memory * 1024)) else ""
  cmd <- sprintf("%sexec %s %s %s %s %d %d %s", limit, shQuote(rscript),
                 shQuote(file.path(dir, "child.R")), shQuote(dir),
                 format(opts$seed, scientific = FALSE), from, to, shQuote(progress))
  stderrFile <- file.path(workDir, sprintf("stderr-%d-%d.txt", from, to))
  p <- processx::process$new("sh", c("-c", cmd), stdout = stderrFile, stderr = "2>&1",
                             cleanup_tree = TRUE)
  list(process = p, from = from, to = to, progress = progress, stderr = stderrFile,
       seen = 0L, lastChange = Sys.time(), started = NA_integer_, done = FALSE)
}

# The complete lines of a child's progress file: a line still being written
# has no newline yet and is left for the next poll.
readProgress <- function(child) {
  size <- file.size(child$progress)
  if (is.na(size) || size == 0) return(character(0))
  text <- readChar(child$progress, size, useBytes = TRUE)
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  if (!endsWith(text, "\n")) lines <- lines[-length(lines)]
  lines
}

runCampaign <- function(opts, dir) {
  workDir <- if (is.null(opts$out)) tempfile("tessarin-fuzz-") else opts$out
  dir.create(workDir, showWarnings = FALSE, recursive = TRUE)
  first <- as.integer(opts$first)
  last <- as.integer(opts$first + opts$calls - 1)
  starts <- seq(first, last, by = opts$batch)
  queue <- lapply(starts, function(s) c(s, min(s + opts$batch - 1, last)))
  running <- list()
  counts <- new.env()
  messages <- new.env()
  bad <- list()
  warnedCalls <- 0L
  began <- Sys.time()

  count <- function(target, class) {
    key <- paste(target, class, sep = "\t")
    counts[[key]] <- (if (is.null(counts[[key]])) 0L else counts[[key]]) + 1L
  }
  takeLines <- function(child) {
    lines <- readProgress(child)
    if (length(lines) > child$seen) {
      for (line in lines[seq(child$seen + 1L, length(lines))]) {
        f <- strsplit(line, "\t", fixed = TRUE)[[1]]
        if (f[1] == "S") {
          child$started <- as.integer(f[2])
          child$startedTarget <- if (length(f) >= 3L) f[3] else "?"
        }
        if (f[1] == "E" && length(f) >= 5L) {
          child$started <- NA_integer_
          child$lastDone <- as.integer(f[2])
          count(f[3], f[4])
          if (f[5] == "w") warnedCalls <<- warnedCalls + 1L
          msg <- if (length(f) >= 6L) f[6] else ""
          key <- paste(f[3], f[4], msg, sep = "\t")
          messages[[key]] <- (if (is.null(messages[[key]])) 0L else messages[[key]]) + 1L
          if (!f[4] %in% c("value", "error", "interrupted", "time-limit")) {
            bad[[length(bad) + 1L]] <<- list(id = as.integer(f[2]), target = f[3],
                                              class = f[4], detail = msg)
          }
        }
        if (f[1] == "DONE") child$done <- TRUE
      }
      child$seen <- length(lines)
      child$lastChange <- Sys.time()
    }
    child
  }
  lostCall <- function(child, class, detail) {
    id <- child$started
    target <- if (is.null(child$startedTarget)) "?" else child$startedTarget
    count(target, class)
    bad[[length(bad) + 1L]] <<- list(id = id, target = target, class = class, detail = detail)
    if (!is.na(id) && id < child$to) queue[[length(queue) + 1L]] <<- c(id + 1L, child$to)
  }

  while (length(queue) > 0L || length(running) > 0L) {
    while (length(running) < opts$workers && length(queue) > 0L) {
      job <- queue[[1]]
      queue[[1]] <- NULL
      running[[length(running) + 1L]] <- startChild(dir, opts, job[1], job[2], workDir)
    }
    Sys.sleep(0.1)
    keep <- list()
    for (child in running) {
      child <- takeLines(child)
      p <- child$process
      if (!p$is_alive()) {
        p$wait()
        child <- takeLines(child)
        status <- p$get_exit_status()
        if (child$done && identical(status, 0L)) next
        tail <- paste(utils::tail(readLines(child$stderr, warn = FALSE), 5L), collapse = " | ")
        if (!is.na(child$started)) {
          # A negative status is the signal that ended the child.
          class <- if (is.numeric(status) && status < 0) "crash" else "abnormal-exit"
          lostCall(child, class, sprintf("exit status %s; %s", status, tail))
        } else if (!is.null(child$lastDone)) {
          # Died between two calls (in R's own housekeeping, say): the calls
          # before were counted, the rest of the batch runs in a new child.
          count("between-calls", "abnormal-exit")
          bad[[length(bad) + 1L]] <- list(id = child$lastDone, target = "between-calls",
                                          class = "abnormal-exit",
                                          detail = sprintf("between calls; exit status %s; %s",
                                                           status, tail))
          if (child$lastDone < child$to) {
            queue[[length(queue) + 1L]] <- c(child$lastDone + 1L, child$to)
          }
        } else {
          # Died before its first call: a broken child, not retried.
          count("?", "child-failure")
          bad[[length(bad) + 1L]] <- list(id = child$from, target = "?",
                                          class = "child-failure",
                                          detail = sprintf("exit status %s; %s", status, tail))
        }
        next
      }
      idle <- as.numeric(difftime(Sys.time(), child$lastChange, units = "secs"))
      grace <- if (child$seen == 0L) 60 else 0
      if (idle > opts$timeout + grace) {
        p$kill_tree()
        lostCall(child, "hang", sprintf("no progress for %.0f s", idle))
        next
      }
      keep[[length(keep) + 1L]] <- child
    }
    running <- keep
  }
  elapsed <- as.numeric(difftime(Sys.time(), began, units = "secs"))
  report(opts, counts, messages, bad, warnedCalls, elapsed, workDir, dir)
}

report <- function(opts, counts, messages, bad, warnedCalls, elapsed, workDir, dir) {
  keys <- ls(counts)
  tab <- do.call(rbind, lapply(keys, function(k) {
    f <- strsplit(k, "\t", fixed = TRUE)[[1]]
    data.frame(target = f[1], outcome = f[2], calls = counts[[k]])
  }))
  total <- sum(tab$calls[tab$outcome != "child-failure" & tab$target != "between-calls"])
  if (total != opts$calls) {
    bad[[length(bad) + 1L]] <- list(id = NA, target = "?", class = "missing-calls",
                                    detail = sprintf("%d outcomes recorded for %d calls",
                                                     total, as.integer(opts$calls)))
  }
  byOutcome <- tapply(tab$calls, tab$outcome, sum)
  lines <- c(
    sprintf("seed %s, calls %d..%d: %d calls in %.1f s with %d workers",
            opts$seed, as.integer(opts$first), as.integer(opts$first + opts$calls - 1),
            total, elapsed, as.integer(opts$workers)),
    sprintf("outcomes: %s", paste(names(byOutcome), byOutcome, sep = " ", collapse = ", ")),
    "", "outcomes by target:",
    utils::capture.output(print(stats::xtabs(calls ~ target + outcome, tab))),
    sprintf("calls that raised a warning on the way: %d", warnedCalls)
  )
  uncovered <- tryCatch({
    source(file.path(dir, "rfunctions.R"), local = TRUE)
    uncoveredExports()
  }, error = function(e) character(0))
  if (length(uncovered)) {
    lines <- c(lines, sprintf("exported functions without a fuzz target: %s",
                              paste(uncovered, collapse = ", ")))
  }
  mkeys <- ls(messages)
  if (length(mkeys)) {
    m <- do.call(rbind, lapply(mkeys, function(k) {
      f <- strsplit(k, "\t", fixed = TRUE)[[1]]
      data.frame(target = f[1], outcome = f[2], message = if (length(f) > 2) f[3] else "",
                 calls = messages[[k]])
    }))
    m <- m[m$outcome != "value", ]
    m <- m[order(m$target, -m$calls), ]
    lines <- c(lines, "", sprintf("distinct error messages (digits folded): %d", nrow(m)),
               sprintf("  %-12s %6d  %s", m$target, m$calls, m$message))
  }
  if (length(bad)) {
    lines <- c(lines, "", "CALLS THAT ENDED IN NEITHER A VALUE NOR AN ERROR:")
    for (b in bad) {
      lines <- c(lines, sprintf("  %s call %s (%s): %s", b$class, b$id, b$target,
                                substr(b$detail, 1L, 300L)),
                 sprintf("    reproduce: Rscript %s --seed %s --replay %s",
                         file.path(dir, "fuzz.R"), opts$seed, b$id))
    }
  } else {
    lines <- c(lines, "", paste("every call ended in a value of the expected shape or an R error",
                                "(or, when asked, was stopped by its time limit)"))
  }
  writeLines(lines)
  writeLines(lines, file.path(workDir, "summary.txt"))
  cat("summary and per-child logs in", workDir, "\n")
  length(bad) == 0L
}

main <- function() {
  opts <- parseOptions(commandArgs(TRUE))
  dir <- fuzzDir()
  if (!is.null(opts$replay)) {
    replayOne(opts, dir)
    return(invisible(TRUE))
  }
  ok <- runCampaign(opts, dir)
  quit(status = if (ok) 0 else 1)
}

main()
