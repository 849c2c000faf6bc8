// A library the build makes for the platform tests to load by its path: one
// function with a known answer, so a symbol lookup can be checked by calling it.
extern "C" int vorel_loadable_answer() { return 42; }
