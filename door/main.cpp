// kstread: the Kestrel News Reader door.
#include "door/session.h"

int main(int argc, char** argv) { return KstreadMain(argc, argv); }
