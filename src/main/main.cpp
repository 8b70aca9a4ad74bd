// Quorvi VPN: the application's entry point.
#include "src/main/AppConfig.h"
#include "src/main/StartUp.h"

int main() { return quorvi::start_application(quorvi::app_context); }
