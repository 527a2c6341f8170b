// Placeholder until the stand-in encoder lands.
int main() { return 0; }
