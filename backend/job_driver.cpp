int main() { return 0; }  // placeholder until the job driver lands
