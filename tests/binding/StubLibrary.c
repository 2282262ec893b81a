/* A library for the binding tests: a few plain exports, loaded under
 * whatever file name a test gives its copy. */

int kestrova_stub_one(void) { return 1; }
int kestrova_stub_two(void) { return 2; }
int kestrova_stub_three(void) { return 3; }

/* The first name of the swscale list, so that a copy posing as that library
 * resolves one name before it fails on the next. */
unsigned swscale_version(void) { return 99u << 16; }
