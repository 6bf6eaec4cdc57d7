// CFI
