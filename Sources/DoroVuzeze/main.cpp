// The DoroVuzeze desktop application.
#include "Shell/DoroVuzezeApp.hpp"

int main(int argc, char** argv) { return dorovuzeze::DoroVuzezeApp::main(argc, argv); }
