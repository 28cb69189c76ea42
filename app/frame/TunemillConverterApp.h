// The application object: start-up in its fixed order, idle processing, the About box
// and the orderly end of a run.
#pragma once
#include "app/framework/QtMessageUi.h"

#include <memory>
#include <string>

class CIdleProcessor;
class CMainFrame;

class CTunemillConverterApp {
public:
    CTunemillConverterApp();
    ~CTunemillConverterApp();

    // argument: the first program argument (empty when none). False ends the program.
    bool InitInstance(const std::string& argument);
    // The message loop; afterwards every worker is stopped and joined.
    int Run();
    void OnIdle();
    void OnAppAbout();
    void ExitInstance();
    CMainFrame* GetMainFrame() const { return m_pMainWnd.get(); }

private:
    CQtMessageUi m_messageUi;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CIdleProcessor> m_pIdle;
};
