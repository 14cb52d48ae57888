// One offscreen Qt application for every case: the facilities use widgets, screens and timers.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("zemko-client");
  QApplication::setOrganizationName("zemko");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
