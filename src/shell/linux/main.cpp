#include "shell/app.h"

int main(int argc, char** argv) {
  return kuv::run_app(argc, argv);
}
