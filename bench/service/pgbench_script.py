"""A pgbench script of one request's statements, read from PostgreSQL's statement log.

usage: pgbench_script.py < LOG_EXCERPT > SCRIPT
Reads the lines that `log_statement = 'all'` wrote while one API call ran, takes the first
transaction (from a BEGIN to the COMMIT of the same server process), puts each statement's logged
parameters in place of its $N and writes the statements as one pipeline, as the service sends
them. Exits with an error when the excerpt holds no whole transaction.
"""
import re
import sys

EXECUTE = re.compile(r"\[(\d+)\] LOG:  execute [^:]+: (.*)$")
PARAMETERS = re.compile(r"\[(\d+)\] DETAIL:  parameters: (.*)$")
PARAMETER = re.compile(r"\$(\d+) = ('(?:[^']|'')*'|NULL)")


def transaction(lines):
    statements, owner, last = [], None, None
    for line in lines:
        # A statement of several lines goes on in lines that start with a tab.
        if line.startswith("\t"):
            if last == owner and statements:
                statements[-1][0] += " " + line.strip()
            continue
        found = EXECUTE.search(line)
        if found:
            last, text = found.groups()
            if owner is None and text.startswith("BEGIN"):
                owner = last
            if last == owner:
                statements.append([text, {}])
                if text == "COMMIT":
                    return statements
            continue
        found = PARAMETERS.search(line)
        last = found.group(1) if found else None
        if found and last == owner and statements:
            statements[-1][1] = dict(PARAMETER.findall(found.group(2)))
    sys.exit("no whole transaction in the statement log")


def bound(text, values):
    # Highest numbers first, so that $1 does not replace the start of $12.
    for number in sorted(values, key=int, reverse=True):
        text = text.replace("$" + number, values[number])
    return text


statements = transaction(sys.stdin.read().splitlines())
print("\\startpipeline")
for text, values in statements:
    print(bound(text, values) + ";")
print("\\endpipeline")
