// The link check of a layer: an empty program that takes the whole layer
// library, so that any symbol it needs from a higher layer is missing.
int main() { return 0; }
