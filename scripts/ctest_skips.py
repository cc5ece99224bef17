"""Lists the tests a ctest run skipped, with the reason each gave, from ctest's JUnit report.

    python3 scripts/ctest_skips.py <report.xml>

One line per skipped test: "<test>: <reason>". A test counts as skipped when ctest says so (exit
code 77, a GoogleTest skip) and also when it passed but its unittest or GoogleTest run skipped
part of its cases ("OK (skipped=N)", "[  SKIPPED ]").
"""

import re
import sys
import xml.etree.ElementTree as ET

PARTIAL = re.compile(r"^OK \(skipped=\d+\)$|^\[  SKIPPED \] \d+ tests?", re.M)
# What the tests print about why: "skipped: <why>" (the window tests), unittest's
# "... skipped '<why>'", and the line after GoogleTest's "<file>:<line>: Skipped".
REASONS = (
    re.compile(r"^skipped: (.+)$", re.M | re.I),
    re.compile(r" \.\.\. skipped '(.+)'$", re.M),
    re.compile(r": Skipped\n(.+)$", re.M),
)


def reason(output):
    for pattern in REASONS:
        found = pattern.search(output)
        if found:
            return found.group(1).strip()
    return "no reason given"


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print("%s: no report (%s)" % (path, e))
        return
    for case in root.iter("testcase"):
        output = case.findtext("system-out") or ""
        skipped = case.get("status") == "skipped" or case.find("skipped") is not None
        if skipped or (case.get("status") in (None, "run", "passed") and PARTIAL.search(output)):
            print("%s: %s" % (case.get("name"), reason(output)))


if __name__ == "__main__":
    main(sys.argv[1])
