#!/usr/bin/env python3
"""Independent checks of a structured export document: it validates against the JSON Schema
written from the document's key tables, every object's keys are sorted, there is no whitespace
between tokens and no unescaped "/" anywhere. Prints one line per problem; exit 0 when clean."""
import json
import sys

import jsonschema


def scan(text):
    problems = []
    in_string = False
    escaped = False
    for i, c in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
            elif c == "/":
                problems.append(f"unescaped '/' at character {i}")
        elif c == '"':
            in_string = True
        elif c in " \t\r\n":
            problems.append(f"whitespace at character {i}")
    return problems


def main():
    document_path, schema_path = sys.argv[1], sys.argv[2]
    raw = open(document_path, "rb").read()
    text = raw.decode("utf-8")
    problems = scan(text)

    def sorted_pairs(pairs):
        keys = [k for k, _ in pairs]
        if keys != sorted(keys):
            problems.append("keys not sorted: " + ",".join(keys))
        if len(set(keys)) != len(keys):
            problems.append("duplicate keys: " + ",".join(keys))
        return dict(pairs)

    document = json.loads(text, object_pairs_hook=sorted_pairs)
    schema = json.load(open(schema_path))
    validator = jsonschema.Draft202012Validator(schema)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
        problems.append("schema: " + "/".join(str(p) for p in error.absolute_path) + ": " + error.message[:300])
    for p in problems[:40]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
