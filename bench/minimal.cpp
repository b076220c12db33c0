// The baseline of the start-up scenario: a C++ program that starts and ends,
// built and linked like the board's programs.
int main() { return 0; }
