// A program that does nothing: the manifest check's test links it with and without manifests.
int main() {
    return 0;
}
