/* Needed by the dependent stub, found only in the bundled folder. */
int kestrova_dependency_value(void) { return 42; }
