// Entry point of the phone.
int main() { return 0; }
