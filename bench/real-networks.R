# Real networks for the peer benchmarks: greed's Ndrangheta, Jazz and
# Football and some of igraphdata's networks, as dense 0/1 adjacency
# matrices (any positive tie value is a tie, loops dropped, direction kept),
# saved to bench/data/real-networks.rds; then every peer (greed, blockmodels,
# sbm) on each, one core and one child process per fit, saved to
# bench/data/real-peers.rds, and a table of the fits.
#   Rscript bench/real-networks.R [jobs] [timeout]
# jobs: fits run at the same time (default 1; each still on one core);
# timeout: seconds allowed per fit (default 300). Needs the peer library of
# `Rscript bench/install-peers.R`.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "peers.R"))
args <- commandArgs(TRUE)
jobs <- if (length(args) >= 1) as.integer(args[1]) else 1L
timeout <- if (length(args) >= 2) as.numeric(args[2]) else 300
lib <- c(peerLibrary(), .libPaths())
for (p in c("greed", "igraphdata", "igraph", "Matrix")) {
  if (!requireNamespace(p, lib.loc = lib, quietly = TRUE))
    stop("package ", p, " is missing: run Rscript bench/install-peers.R", call. = FALSE)
}

binary <- function(m) {
  m <- as.matrix(m)
  storage.mode(m) <- "double"
  m[is.na(m)] <- 0
  m <- (m > 0) * 1
  diag(m) <- 0
  dimnames(m) <- NULL
  m
}

dataOf <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e, lib.loc = lib)
  get(name, envir = e)
}

# An igraph graph as its adjacency matrix: edge weights where the graph has
# them (multiple edges add up), else edge counts.
fromIgraph <- function(g) {
  attr <- if ("weight" %in% igraph::edge_attr_names(g)) "weight" else NULL
  list(X = binary(igraph::as_adjacency_matrix(g, attr = attr, sparse = FALSE)),
       directed = igraph::is_directed(g))
}

# k: the number of clusters to test; NA means the K greed finds here (greed
# then starts from its default initial K). labels: a known grouping, if any.
sources <- list(
  Ndrangheta = list(package = "greed", k = 8L, get = function() {
    d <- dataOf("Ndrangheta", "greed")
    list(X = binary(d$X), labels = as.character(d$node_meta$Locale),
         what = "co-attendance at summits (counts), undirected")
  }),
  Jazz = list(package = "greed", k = 8L, get = function() {
    list(X = binary(dataOf("Jazz", "greed")), labels = NULL,
         what = "jazz musicians' collaborations, undirected")
  }),
  Football = list(package = "greed", k = 10L, get = function() {
    d <- dataOf("Football", "greed")
    list(X = binary(d$X), labels = as.character(d$label),
         what = "college football games, undirected; labels: 12 conferences")
  }),
  karate = list(package = "igraphdata", k = 2L, get = function() {
    g <- dataOf("karate", "igraphdata")
    c(fromIgraph(g), list(labels = as.character(igraph::V(g)$Faction),
                          what = "Zachary's karate club, undirected; labels: 2 factions"))
  }),
  macaque = list(package = "igraphdata", k = NA_integer_, get = function() {
    g <- dataOf("macaque", "igraphdata")
    c(fromIgraph(g), list(labels = NULL, what = "macaque visual and sensorimotor cortex, directed"))
  }),
  UKfaculty = list(package = "igraphdata", k = 4L, get = function() {
    g <- dataOf("UKfaculty", "igraphdata")
    c(fromIgraph(g), list(labels = as.character(igraph::V(g)$Group),
                          what = "friendship among faculty, directed; labels: 4 schools"))
  }),
  enron = list(package = "igraphdata", k = NA_integer_, get = function() {
    g <- dataOf("enron", "igraphdata")
    c(fromIgraph(g), list(labels = NULL, what = "Enron e-mails (any e-mail is a tie), directed"))
  }),
  USairports = list(package = "igraphdata", k = NA_integer_, get = function() {
    g <- dataOf("USairports", "igraphdata")
    c(fromIgraph(g), list(labels = NULL, what = "US airports, flights Dec 2010, directed"))
  }),
  immuno = list(package = "igraphdata", k = NA_integer_, get = function() {
    g <- dataOf("immuno", "igraphdata")
    c(fromIgraph(g), list(labels = NULL, what = "immunoglobulin protein contacts, undirected"))
  }),
  yeast = list(package = "igraphdata", k = NA_integer_, get = function() {
    g <- dataOf("yeast", "igraphdata")
    c(fromIgraph(g), list(labels = as.character(igraph::V(g)$Class),
                          what = "yeast protein interactions, undirected; labels: functional class"))
  }))

nets <- lapply(names(sources), function(name) {
  s <- sources[[name]]
  d <- s$get()
  directed <- if (is.null(d$directed)) !isSymmetric(d$X) else d$directed
  n <- nrow(d$X)
  labels <- d$labels
  if (!is.null(labels)) labels[is.na(labels)] <- "(none)"
  if (n < 30 || n > 3000) stop(name, " has ", n, " units, outside 30 to 3000", call. = FALSE)
  list(X = d$X, directed = directed, n = n,
       ties = as.integer(if (directed) sum(d$X) else sum(d$X) / 2),
       k = s$k, kSource = if (is.na(s$k)) "greed" else "given",
       labels = labels, source = s$package, what = d$what)
})
names(nets) <- names(sources)

# One fit; greed starts from the given k, or from its own default when k is
# the one greed finds.
fitOne <- function(name, peer) {
  net <- nets[[name]]
  K <- if (is.na(net$k)) NULL else net$k
  runPeer(peer, net$X, directed = net$directed, twoMode = FALSE, K = K, timeout = timeout)
}
# The fits of a list of (network, peer) pairs, `jobs` at a time (each fit
# is its own one-core child process), largest networks first.
fitAll <- function(pairs) {
  pairs <- pairs[order(-vapply(pairs, function(p) nets[[p[1]]]$n, numeric(1)))]
  run <- function(p) fitOne(p[1], p[2])
  out <- if (jobs > 1L) parallel::mclapply(pairs, run, mc.cores = jobs, mc.preschedule = FALSE)
         else lapply(pairs, run)
  names(out) <- vapply(pairs, paste, character(1), collapse = "/")
  out
}

fits <- list()
# greed first where the k to test is the one it finds.
fromGreed <- names(nets)[vapply(nets, function(x) x$kSource == "greed", logical(1))]
if (length(fromGreed)) {
  first <- fitAll(lapply(fromGreed, function(nm) c(nm, "greed")))
  fits <- c(fits, first)
  for (nm in fromGreed) {
    k <- first[[paste(nm, "greed", sep = "/")]]$k
    nets[[nm]]$k <- if (is.na(k)) 4L else k
    if (is.na(k)) nets[[nm]]$kSource <- "greed failed; 4"
  }
}
rest <- list()
for (nm in names(nets)) for (peer in peerNames) {
  if (!(peer == "greed" && nm %in% fromGreed)) rest[[length(rest) + 1]] <- c(nm, peer)
}
fits <- c(fits, fitAll(rest))

dataDir <- file.path(dir, "data")
dir.create(dataDir, showWarnings = FALSE)
saveRDS(nets, file.path(dataDir, "real-networks.rds"))

peerFits <- lapply(names(nets), function(nm) {
  setNames(lapply(peerNames, function(p) fits[[paste(nm, p, sep = "/")]]), peerNames)
})
names(peerFits) <- names(nets)

rows <- list()
for (nm in names(nets)) for (p in peerNames) {
  f <- peerFits[[nm]][[p]]
  net <- nets[[nm]]
  rows[[length(rows) + 1]] <- data.frame(
    network = nm, n = net$n, ties = net$ties, directed = net$directed, k = net$k,
    peer = p, K = f$k, seconds = round(f$seconds, 2),
    ARIlabels = if (is.null(net$labels)) NA else round(adjustedRand(f$partition, net$labels), 3),
    ARIlabelsAtK = if (is.null(net$labels) || is.null(f$partitionAtK)) NA else
      round(adjustedRand(f$partitionAtK, net$labels), 3),
    status = f$status, stringsAsFactors = FALSE)
}
table <- do.call(rbind, rows)
saveRDS(list(fits = peerFits, table = table, versions = peerVersions(),
             timeout = timeout, jobs = jobs, date = Sys.time(),
             load = readLines("/proc/loadavg")),
        file.path(dataDir, "real-peers.rds"))

cat("\nPeers on real networks (one core each; K = clusters found; ARIlabels: the",
    "fit against the known grouping, ARIlabelsAtK: the peer's partition with k",
    "clusters against it):\n")
print(table, row.names = FALSE, right = TRUE)
cat("\nVersions:", paste(names(peerVersions()), peerVersions(), collapse = ", "), "\n")
failed <- table[table$status != "ok", ]
if (nrow(failed)) {
  cat("\nNot fitted:\n")
  for (i in seq_len(nrow(failed))) {
    f <- peerFits[[failed$network[i]]][[failed$peer[i]]]
    cat(" ", failed$network[i], failed$peer[i], f$note, "\n")
  }
}
