// Holds the precompiled GoogleTest headers the test programs reuse (tests/CMakeLists.txt).
int main() { return 0; }
