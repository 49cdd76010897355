// The dispatcher, state machine, command processor and device data wired as the device object wires them,
// without the scanner's input and output: enough for the relay, the checks and the set-up commands.
#pragma once

#include <memory>
#include <string>

#include "dev_cdevdevice_fixture.h"
#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevdispatch.h"
#include "device/dev_cdevprocesscommands.h"
#include "os_cosxmltask.h"

namespace vtxdevtest {

class TaskRig : public DeviceServicesTest
{
protected:
    void SetUp() override
    {
        DeviceServicesTest::SetUp();
        if (HasFatalFailure())
            return;
        m_builder = std::make_unique<COsXmlTask>("", 65536);
        m_data = std::make_unique<CDevData>(m_builder.get());
        ASSERT_EQ(m_data->Init("<task><interfaceopen/></task>"), OS_STS_SUCCESS);
        m_fsm = std::make_unique<CDevCommandFSM>();
        m_commands = std::make_unique<CDevProcessCommands>();
        ASSERT_EQ(m_commands->Init(m_data.get(), nullptr, nullptr), OS_STS_SUCCESS);
        m_dispatch = std::make_unique<CDevDispatch>();
        ASSERT_EQ(m_dispatch->SetupDispatchTemplate(m_data.get(), m_fsm.get(), m_commands.get()), OS_STS_SUCCESS);
        Manager();
        ASSERT_NE(m_standin.SetAnswer, nullptr);
    }

    void TearDown() override
    {
        m_dispatch.reset();
        m_commands.reset();
        m_fsm.reset();
        m_data.reset();
        m_builder.reset();
        DeviceServicesTest::TearDown();
    }

    // One task as the device object runs it; the reply text comes back, the result in m_result.
    std::string Run(const std::string& body, const std::string& id = "00000000000000000042")
    {
        const std::string task =
            "<task bytes='00000000000000000000' id='" + id + "' reply='00000000000000000000'>\n" + body + "\n</task>";
        m_builder->Clear();
        m_result = m_dispatch->Process(task.c_str());
        m_fsm->ChangeState(m_result);
        return m_builder->GetTaskBuffer();
    }

    std::unique_ptr<COsXmlTask> m_builder;
    std::unique_ptr<CDevData> m_data;
    std::unique_ptr<CDevCommandFSM> m_fsm;
    std::unique_ptr<CDevProcessCommands> m_commands;
    std::unique_ptr<CDevDispatch> m_dispatch;
    EOSSTS m_result = OS_STS_SUCCESS;
};

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace vtxdevtest
