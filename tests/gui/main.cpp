// The window tests run offscreen against the private server. "--screenshots <folder>" renders
// the windows into PNG files instead of running the tests.

#include "GuiSupport.h"

#include "app/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::initResources();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshots") == 0)
            return guitest::writeScreenshots(QString::fromLocal8Bit(argv[i + 1]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
