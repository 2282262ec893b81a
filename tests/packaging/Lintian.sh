#!/bin/sh
# lintian on the built packages, pedantic: no error and no warning (each
# package's overrides give their reasons), and none of the hardening tags;
# every tag it shows is printed for the reader.
#   Lintian.sh PACKAGE_FOLDER
set -u
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (scripts/common.sh installs it): nothing checked"
  exit 77
fi
tags=$(lintian --pedantic --display-info --fail-on none "$1"/*.deb 2>&1)
status=$?
printf '%s\n' "$tags"
if [ "$status" -ne 0 ]; then
  echo "lintian could not check the packages (status $status)"
  exit 1
fi
if printf '%s\n' "$tags" | grep -Eq '^[EW]: |hardening-'; then
  echo "lintian found errors, warnings or missing hardening"
  exit 1
fi
