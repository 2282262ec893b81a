/* Links the dependency stub and carries no run path, like a bundled library
 * built for the system's layout. */
int kestrova_dependency_value(void);

int kestrova_dependent_value(void) { return kestrova_dependency_value() + 1; }
