// Entry point placeholder until the program core lands.
int main() { return 0; }
