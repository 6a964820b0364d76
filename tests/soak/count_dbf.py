"""Prints the number of records of a status table and the number of distinct IDs among them,
read with dbfread (a reader that is not ours). The table's memo file must be there: a table whose
memo file is missing is broken for the invoicing program, so the read fails."""
import sys

from dbfread import DBF

records = list(DBF(sys.argv[1], encoding="cp1250", ignore_missing_memofile=False))
print(len(records), len({r.get("ID") for r in records}))
