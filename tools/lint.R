# lintr over the R files under version control (the package code, its tests,
# the fuzzer, the benchmarks and the tools), with the settings of .lintr. Test
# helpers and fuzz generators are sourced into one another, so the check for
# undefined names runs on the package code only. Exits non-zero on any finding.
files <- system2("git", c("ls-files", "--", "'*.R'"), stdout = TRUE)
files <- setdiff(files, "R/RcppExports.R")
scripts <- lintr::linters_with_defaults(
  line_length_linter = lintr::line_length_linter(110),
  object_name_linter = lintr::object_name_linter(c("camelCase", "UPPERCASE", "symbols")),
  object_length_linter = lintr::object_length_linter(40),
  cyclocomp_linter = NULL,
  object_usage_linter = NULL
)
findings <- list()
for (f in files) {
  found <- if (startsWith(f, "R/")) lintr::lint(f) else lintr::lint(f, linters = scripts)
  if (length(found)) print(found)
  findings <- c(findings, found)
}
cat(sprintf("lintr: %d finding(s) in %d files\n", length(findings), length(files)))
quit(status = if (length(findings)) 1 else 0)
