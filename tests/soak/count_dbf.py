"""Prints the number of records of a status table and the number of distinct IDs among them,
read with dbfread (a reader that is not ours)."""
import sys

from dbfread import DBF

records = list(DBF(sys.argv[1], encoding="cp1250", ignore_missing_memofile=True))
print(len(records), len({r.get("ID") for r in records}))
