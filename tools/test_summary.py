#!/usr/bin/python3
"""Counts the tests of one pass of tools/run_tests.sh and shows only the failures.

    /usr/bin/python3 tools/test_summary.py PASS TALLY REPORT.xml...

Each REPORT.xml is a JUnit report, as written by `ctest --output-junit` or by a
GoogleTest binary with --gtest_output=xml. A test case with a <failure> or
<error> is failed (its message and output are printed); one with <skipped>, or
that ctest did not run, is skipped; every other one passed. A report that is
missing or unreadable (a binary that crashed before writing it) counts as one
failed test. Prints "PASS: N passed, M failed[, K skipped]" and appends
"N M K" to the file TALLY.

    /usr/bin/python3 tools/test_summary.py --total TALLY

prints the sum of every line of TALLY as "N passed, M failed[, K skipped]".
"""
import sys
import xml.etree.ElementTree as ElementTree


def count_line(passed, failed, skipped):
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    return line


def case_name(case):
    suite = case.get("classname", "")
    name = case.get("name", "?")
    # ctest gives the ctest name as both; GoogleTest gives suite and test.
    return name if not suite or suite == name else f"{suite}.{name}"


def show_failure(case):
    print(f"FAILED: {case_name(case)}")
    for tag in ("failure", "error"):
        for problem in case.findall(tag):
            text = (problem.text or "").strip() or (problem.get("message") or "").strip()
            if text:
                print(text)
    output = case.findtext("system-out") or ""
    if output.strip():
        print(output.rstrip())
    print()


def summarise(reports):
    passed = failed = skipped = 0
    for report in reports:
        try:
            root = ElementTree.parse(report).getroot()
        except (OSError, ElementTree.ParseError) as problem:
            print(f"FAILED: no readable test report {report} ({problem})")
            failed += 1
            continue
        for case in root.iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                show_failure(case)
                failed += 1
            elif (case.find("skipped") is not None or case.get("result") == "skipped"
                  or case.get("status") in ("notrun", "disabled")):
                skipped += 1
            else:
                passed += 1
    return passed, failed, skipped


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--total":
        totals = [0, 0, 0]
        with open(sys.argv[2]) as tally:
            for line in tally:
                for i, word in enumerate(line.split()[:3]):
                    totals[i] += int(word)
        print(count_line(*totals))
        return
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    label, tally = sys.argv[1], sys.argv[2]
    passed, failed, skipped = summarise(sys.argv[3:])
    print(f"{label}: {count_line(passed, failed, skipped)}")
    with open(tally, "a") as out:
        out.write(f"{passed} {failed} {skipped}\n")


if __name__ == "__main__":
    main()
