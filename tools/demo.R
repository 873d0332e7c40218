# Fits a blockmodel to a planted two-mode multiplex network and shows how well
# the planted partition is recovered. Run by `make demo` after the package is
# installed; writes the picture to the path given as the first argument
# (default ./tessarin-demo.png).
suppressPackageStartupMessages(library(Tessarin))

args <- commandArgs(trailingOnly = TRUE)
pngPath <- if (length(args)) args[1] else "tessarin-demo.png"

# 40 people in 3 groups, 30 items in 3 groups, two relations between them.
set.seed(2024)
densities <- array(c(0.70, 0.10, 0.15,
                     0.10, 0.60, 0.10,
                     0.10, 0.15, 0.65,
                     0.20, 0.60, 0.10,
                     0.50, 0.10, 0.10,
                     0.10, 0.10, 0.55),
                   dim = c(3, 3, 2),
                   dimnames = list(NULL, NULL, c("bought", "reviewed")))
sim <- simulateBlockmodel(clusterSizes = list(c(16, 14, 10), c(12, 10, 8)),
                          densities = densities, twoMode = TRUE)
cat(sprintf("Planted two-mode network: %d rows x %d columns, relations %s\n\n",
            nrow(sim$network), ncol(sim$network),
            paste(dimnames(sim$network)[[3]], collapse = ", ")))

fit <- kmBlock(sim$network, k = c(3, 3))
print(summary(fit, truth = sim$partition))

plot(fit, sim$network, file = pngPath, width = 1000, height = 500)
cat(sprintf("\nBlockmodel picture written to %s\n", normalizePath(pngPath)))
