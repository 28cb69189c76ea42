/*
 * Gives the decoder host a window whose messages are handled on the GUI thread. The installed
 * maker creates an object that registers itself as a message target, and Post passes each message
 * to the stored procedure through RunOnGuiThread.
 */
#include "app/frame/Mp3EngineWindow.h"

#include "app/framework/Framework.h"
#include "platform/core/Window.h"

namespace {

class CGuiMp3EngineWindow : public IMp3EngineWindow, public IMessageTarget {
public:
    explicit CGuiMp3EngineWindow(Mp3EngineWindowProc proc) : m_proc(std::move(proc))
    {
        m_hwnd = RegisterMessageTarget(this);
    }
    // Ends the constructor's registration before the object goes.
    ~CGuiMp3EngineWindow() override { UnregisterMessageTarget(m_hwnd); }
    HWND Handle() const override { return m_hwnd; }
    void Post(const MSG& msg) override
    {
        // The procedure is copied into the call, so a window gone meanwhile leaves nothing dangling.
        RunOnGuiThread([proc = m_proc, msg] { proc(msg); });
    }

private:
    Mp3EngineWindowProc m_proc;
    HWND m_hwnd = 0;
};

}  // namespace

void InstallGuiMp3EngineWindow()
{
    SetMp3EngineWindowMaker([](Mp3EngineWindowProc proc) -> std::unique_ptr<IMp3EngineWindow> {
        return std::make_unique<CGuiMp3EngineWindow>(std::move(proc));
    });
}
