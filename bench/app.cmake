tambrel_bench(bench_app LINKS tambrel_app)
tambrel_bench(bench_trayicon LINKS tambrel_app)
tambrel_bench(bench_shelltick LINKS tambrel_app)
