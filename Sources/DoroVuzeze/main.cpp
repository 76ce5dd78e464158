// The DoroVuzeze desktop application.
#include "DoroVuzezeApp.hpp"

int main(int argc, char** argv) { return dorovuzeze::DoroVuzezeApp::main(argc, argv); }
