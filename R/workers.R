# Rounds of searches on the workers of a future plan, the network sent to
# each worker once per fit rather than once per round.
#
# The network is by far the largest part of a model (16 n^2 R bytes in the
# dense engine: 32 MB at 2,000 units), and a round of searches at the
# defaults takes a few tenths of a second: sending it with every round
# costs what the workers save. A fit makes a key for its network once
# (sharedNetwork()); the first round a worker gets carries the network, and
# the worker keeps it under the key; later rounds carry the rest of the
# model (its k, settings and bounds, a few kilobytes), the starts and the
# streams of their own chunk, and the key. A worker that does not hold the
# key (one started after the first round, or restarted, or given no chunk
# of it) answers so and is sent its chunk again with the network. The
# searches and their streams are those of the chunk wherever it runs, so
# that this changes where the network is, never the fit.

# Networks held on a worker, by key, the last ones kept (`order`): a worker
# serves one fit at a time, and a fit's finer fits share its network.
heldNetworks <- new.env(parent = emptyenv())
heldNetworks$order <- character(0)
keptNetworks <- 2L

# Fits made in this session, for keys that no two fits share.
madeKeys <- new.env(parent = emptyenv())
madeKeys$count <- 0

# The network of one fit as sent to workers: its key (this session's
# machine, process and clock, and a count of the keys it made: unique to
# the fit, so that no worker can take another fit's network, or that of
# another session, for this one), the network, and whether a round has
# carried it yet. The key is made without R's generator, which the fit's
# draws alone move. An environment: the rounds of the fit mark it sent.
sharedNetwork <- function(net) {
  madeKeys$count <- madeKeys$count + 1
  handle <- new.env(parent = emptyenv())
  handle$key <- sprintf("%s %d %.6f %.0f", Sys.info()[["nodename"]], Sys.getpid(),
                        as.numeric(Sys.time()), madeKeys$count)
  handle$net <- net
  handle$sent <- FALSE
  # The fit's futures whose values have not been collected (by a count).
  handle$running <- list()
  handle$count <- 0
  handle
}

# The values of `futures`. On an interrupt or an error the futures still
# running are cancelled and their workers interrupted: a worker left to go
# on with its searches would keep its core busy, and the plan's next
# futures, the next fit's rounds among them, would wait for it.
collectValues <- function(futures) {
  withCallingHandlers(future::value(futures),
                      interrupt = function(cond) cancelRunning(futures),
                      error = function(cond) cancelRunning(futures))
}

# Cancels those of `futures` not yet resolved, interrupting their workers
# (a multisession worker is stopped, and the plan starts another in its
# place). future has had cancel() only since 1.40; an older one leaves them.
cancelRunning <- function(futures) {
  cancel <- get0("cancel", envir = asNamespace("future"), mode = "function")
  if (is.null(cancel)) return(invisible())
  running <- Filter(function(f) !isTRUE(tryCatch(future::resolved(f), error = function(e) TRUE)),
                    futures)
  if (length(running)) try(cancel(running, interrupt = TRUE), silent = TRUE)
  invisible()
}

# The futures of a fit left running when the fit ends (an interrupt or an
# error elsewhere in this session, while the finer fits of merged starts
# run on the workers): cancelled, so that no worker goes on with them.
cancelOutstanding <- function(shared) {
  if (!is.null(shared) && length(shared$running)) {
    cancelRunning(unlist(shared$running, recursive = FALSE))
    shared$running <- list()
  }
}

# Keeps `net` on this worker under `key`, dropping the oldest beyond
# `keptNetworks`, so that a worker's memory is that of a network or two.
holdNetwork <- function(key, net) {
  if (!exists(key, envir = heldNetworks, inherits = FALSE)) {
    heldNetworks$order <- c(heldNetworks$order, key)
  }
  assign(key, net, envir = heldNetworks)
  while (length(heldNetworks$order) > keptNetworks) {
    rm(list = heldNetworks$order[1], envir = heldNetworks)
    heldNetworks$order <- heldNetworks$order[-1]
  }
}

heldNetwork <- function(key) {
  if (key == "order" || !exists(key, envir = heldNetworks, inherits = FALSE)) return(NULL)
  get(key, envir = heldNetworks, inherits = FALSE)
}

# The searches of a round in one future per worker: `chunks` of the
# starts, each with its starts and streams only (workerCalls()).
workerRound <- function(model, starts, seeds, chunks, maxNoImprove, remaining, atLeast,
                        shared = NULL) {
  parts <- lapply(seq_along(chunks), function(c) {
    idx <- chunks[[c]]
    list(starts = starts[idx], seeds = seeds[idx], atLeast = if (c == 1L) atLeast else 0L)
  })
  calls <- workerCalls(workerSearches, parts, model, shared,
                       list(maxNoImprove = maxNoImprove, remaining = remaining))
  unlist(lapply(calls(), function(o) o$runs), recursive = FALSE)
}

# Futures of `fun(part, model, key, net, ...)` for each of `parts`, the
# other arguments in `args`; gives a function that waits for their values,
# in the order of the parts. With a `shared` network that is the model's,
# the network goes to the workers with the first call of the fit and with
# parts whose worker did not hold it; otherwise with every part. The
# futures are given their globals by name: a search of the globals (as
# future.apply makes) takes about 0.2 s of this session per round, as long
# as a round of 14 searches on 4 workers at 2,000 units. The size of what
# is sent is allowed up to the network's where it goes (future versions
# that fix the limit when the plan is made keep the user's). Every search
# sets its own stream, so future is told to neither seed nor check the
# workers' draws (`seed = NULL`), which it would otherwise warn about. The
# values are collected by collectValues(), which cancels, on an interrupt
# or an error, the futures still running and interrupts their workers, so
# that they are free for the next call; a fit cancels at its end those it
# has not collected (cancelOutstanding()).
workerCalls <- function(fun, parts, model, shared, args) {
  keyed <- !is.null(shared) && identical(shared$net, model$net)
  key <- if (keyed) shared$key
  light <- model
  # In its place, so that the worker's model is the same list as this one.
  if (keyed) light["net"] <- list(NULL)
  call <- as.call(c(list(quote(fun), quote(part), quote(model), quote(key), quote(net)),
                    sapply(names(args), as.name, simplify = FALSE)))
  send <- function(which, withNetwork) {
    net <- if (withNetwork) model$net
    if (withNetwork) {
      bytes <- networkBytes(model$net)
      allowed <- max(getOption("future.globals.maxSize", 500 * 1024^2), 2 * bytes + 1e8)
      old <- options(future.globals.maxSize = allowed)
      on.exit(options(old))
    }
    lapply(which, function(i) {
      future::future(call, substitute = FALSE,
                     globals = c(list(fun = fun, part = parts[[i]], model = light, key = key,
                                      net = net), args),
                     packages = "Tessarin", seed = NULL)
    })
  }
  futures <- send(seq_along(parts), !keyed || !shared$sent)
  if (keyed) shared$sent <- TRUE
  id <- NULL
  if (!is.null(shared)) {
    shared$count <- shared$count + 1
    id <- as.character(shared$count)
    shared$running[[id]] <- futures
  }
  function() {
    out <- collectValues(futures)
    lacking <- which(vapply(out, function(o) isTRUE(o$lacking), logical(1)))
    if (length(lacking)) {
      again <- send(lacking, TRUE)
      if (!is.null(id)) shared$running[[id]] <- again
      out[lacking] <- collectValues(again)
    }
    if (!is.null(id)) shared$running[[id]] <- NULL
    out
  }
}

# The model with the network kept on this worker under `key`: `net` where
# it is sent (kept for the later calls), else the one kept; NULL where
# this worker holds none.
workerModel <- function(model, key, net) {
  if (is.null(net)) {
    net <- heldNetwork(key)
    if (is.null(net)) return(NULL)
  } else {
    holdNetwork(key, net)
  }
  model$net <- net
  model
}

# The searches of one chunk on a worker, within the `remaining` seconds of
# the round. A function of the namespace with all it needs as arguments:
# a closure made in searchRound() would take its frame along, and with it
# whatever the caller's closures (the progress bar) enclose, to every worker
# in every round. With a `key`, the model's network is `net`, kept here
# for the later rounds, or, where `net` is NULL, the one kept under the
# key; a worker without it says so (`lacking`). A round sent at or past the
# limit leaves a worker no time: it is past its limit without asking the
# clock, whose elapsed time (the system's real-time clock) can step back
# between two readings and so seem to leave time for a search.
workerSearches <- function(part, model, key, net, maxNoImprove, remaining) {
  if (!is.null(key)) {
    model <- workerModel(model, key, net)
    if (is.null(model)) return(list(lacking = TRUE))
  }
  runs <- if (is.finite(remaining)) {
    deadline <- if (remaining > 0) proc.time()[["elapsed"]] + remaining else -Inf
    searchesUntil(model, part$starts, part$seeds, maxNoImprove, deadline, part$atLeast,
                  function(...) NULL)
  } else {
    searchFromEach(model, part$starts, part$seeds, maxNoImprove)
  }
  list(runs = runs)
}

# The finer fits of merged starts on a worker: the searches of the finer
# model (`model`, its network that of the fit) from `part$starts`, each
# merged down to the fit's k (`part$coarse`, the fit's model without its
# network, which is the same).
workerMerged <- function(part, model, key, net, maxNoImprove) {
  if (!is.null(key)) {
    model <- workerModel(model, key, net)
    if (is.null(model)) return(list(lacking = TRUE))
  }
  coarse <- part$coarse
  coarse$net <- model$net
  runs <- searchFromEach(model, part$starts, part$seeds, maxNoImprove)
  list(merged = lapply(runs, function(r) mergeDownTo(coarse, r$partition, model$k, coarse$k)))
}
