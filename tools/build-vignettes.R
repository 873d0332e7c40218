# Builds the vignette against the installed package and puts it in inst/doc,
# where R CMD INSTALL of the source directory picks it up, so that
# vignette("getting-started", package = "Tessarin") works after `make install`.
out <- tools::buildVignettes(dir = ".", tangle = TRUE, quiet = TRUE)
dir.create(file.path("inst", "doc"), recursive = TRUE, showWarnings = FALSE)
made <- file.path("vignettes", c("getting-started.html", "getting-started.R"))
file.copy(c(made, file.path("vignettes", "getting-started.Rmd")),
          file.path("inst", "doc"), overwrite = TRUE)
unlink(made)
cat("vignette built into inst/doc\n")
