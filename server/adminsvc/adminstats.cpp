#include "server/adminsvc/adminstats.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include "server/adminsvc/adminserver.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serviceregistry.h"

namespace {

class CReport {
  public:
    void Open(const char* element) { m_text += std::string("\t<") + element + ">\r\n"; }
    void Close(const char* element) { m_text += std::string("\t</") + element + ">\r\n"; }
    void Count(const char* name, std::uint32_t value) { Line(name, std::to_string(value)); }
    void Bytes(const char* name, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", value);
        Line(name, text);
    }
    std::string& Text() { return m_text; }

  private:
    void Line(const char* name, const std::string& value) {
        m_text += std::string("\t\t<") + name + ">" + value + "</" + name + ">\r\n";
    }
    std::string m_text;
};

// The counters of a registered service; zeros when it is not registered.
ServiceStatistics ReadStatistics(const char* service, bool reset) {
    std::optional<RegisteredService> entry = FindRegisteredService(service);
    return entry && entry->statistics ? entry->statistics(reset) : ServiceStatistics{};
}

void Connections(CReport& report, const ServiceStatistics& s) {
    report.Count("connecttotal", s.connecttotal);
    report.Count("currentconnecttotal", s.currentconnecttotal);
    report.Count("failconnecttotal", s.failconnecttotal);
    report.Count("failauthtotal", s.failauthtotal);
}

void Smtp(CReport& report, const char* element, bool reset) {
    ServiceStatistics s = ReadStatistics(element, reset);
    report.Open(element);
    Connections(report, s);
    report.Count("messagetotal", s.messagetotal);
    report.Bytes("messagebytes", s.messagebytes);
    report.Count("filtermailtotal", s.filtermailtotal);
    report.Close(element);
}

void Pop3(CReport& report, const char* element, bool reset) {
    ServiceStatistics s = ReadStatistics(element, reset);
    report.Open(element);
    Connections(report, s);
    report.Count("messagetotal", s.messagetotal);
    report.Bytes("messagebytes", s.messagebytes);
    report.Close(element);
}

void Imap(CReport& report, const char* element, bool reset) {
    ServiceStatistics s = ReadStatistics(element, reset);
    report.Open(element);
    Connections(report, s);
    report.Count("messagetotal", s.messagetotal);
    report.Count("appendmessagetotal", s.appendmessagetotal);
    report.Close(element);
}

void Ftp(CReport& report, const char* element, bool reset) {
    ServiceStatistics s = ReadStatistics(element, reset);
    report.Open(element);
    Connections(report, s);
    report.Count("storfiletotal", s.storfiletotal);
    report.Count("retrfiletotal", s.retrfiletotal);
    report.Close(element);
}

} // namespace

std::string BuildStatisticsReport(bool reset) {
    CReport report;
    report.Text() =
        "<item utime=\"" + std::to_string(static_cast<unsigned long>(std::time(nullptr))) + "\">\r\n";
    Smtp(report, "smtp", reset);
    Smtp(report, "smtpssl", reset);
    Pop3(report, "pop3", reset);
    Pop3(report, "pop3ssl", reset);
    Imap(report, "imap4", reset);
    Imap(report, "imap4ssl", reset);
    Ftp(report, "ftp", reset);
    Ftp(report, "ftpssl", reset);

    AdminCounters admin = CopyAdminCounters(reset);
    report.Open("admin");
    report.Count("connecttotal", admin.connections);
    report.Count("failconnecttotal", admin.refused);
    report.Count("loginerrortimes", admin.loginFailures);
    report.Close("admin");

    QueueStatistics queue;
    DeliveryStatistics delivery;
    CopyQueueStatistics(queue, delivery, reset);
    report.Open("queue");
    report.Count("delaymailtotal", queue.delaymailtotal);
    report.Count("loopmailtotal", queue.loopmailtotal);
    report.Count("bouncemailtotal", queue.bouncemailtotal);
    report.Count("filtermailtotal", queue.filtermailtotal);
    report.Close("queue");
    report.Open("delivery");
    report.Count("deliverytotal", delivery.deliverytotal);
    report.Bytes("deliverybytes", delivery.deliverybytes);
    report.Count("deliveryfailure", delivery.deliveryfailure);
    report.Count("deliverylocaltotal", delivery.deliverylocaltotal);
    report.Bytes("deliverylocalbytes", delivery.deliverylocalbytes);
    report.Count("deliverylocalfailure", delivery.deliverylocalfailure);
    report.Count("deliveryremotetotal", delivery.deliveryremotetotal);
    report.Bytes("deliveryremotebytes", delivery.deliveryremotebytes);
    report.Count("deliveryremotefailure", delivery.deliveryremotefailure);
    report.Count("filtermailtotal", delivery.filtermailtotal);
    report.Close("delivery");
    report.Text() += "</item>\r\n";
    return report.Text();
}
