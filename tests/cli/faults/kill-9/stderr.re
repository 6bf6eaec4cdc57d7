run 1: killed after [0-9]+ of [0-9]+ ms, [0-9]+ files begun
run 2: killed after [0-9]+ of [0-9]+ ms, [0-9]+ files begun
run 3: killed after [0-9]+ of [0-9]+ ms, [0-9]+ files begun
run 4: killed after [0-9]+ of [0-9]+ ms, [0-9]+ files begun
run 5: killed after [0-9]+ of [0-9]+ ms, [0-9]+ files begun
