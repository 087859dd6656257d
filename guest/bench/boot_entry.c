/*
 * Boot benchmark program: reports DONE as soon as it is entered, so the
 * run ends at the executable's entry (crt0 and the DONE line cost a few
 * hundred cycles).
 */
int main(void) { return 0; }
