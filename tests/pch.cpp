// The program that owns the precompiled GoogleTest headers every test
// program reuses; it holds no tests and is never run.
