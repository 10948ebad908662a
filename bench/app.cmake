tambrel_bench(bench_app LINKS tambrel_app)
