tambrel_bench(bench_poker LINKS tambrel_poker)
