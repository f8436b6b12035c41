#!/usr/bin/python3
"""Validates an OpenAPI 3.1 document against the published schema.

usage: validate_openapi.py SCHEMA DOCUMENT
Prints one line per violation and exits 1 when there is any, else 0.
Run with Debian's /usr/bin/python3: python3-jsonschema lives there.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        document = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors:
        print("/".join(str(p) for p in e.absolute_path) or "(root)", ":", e.message)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
