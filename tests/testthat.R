library(testthat)
library(Tessarin)

test_check("Tessarin")
