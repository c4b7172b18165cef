/*
 * Posts one report over HTTPS with a client of its own, bounded by the target's timeout and
 * certificates. It turns the reply's status into what the caller should do with the report.
 */
#include "diagnostics/report/report_upload.hpp"

#include <boost/asio/this_coro.hpp>

#include "net/http_client.hpp"

namespace velmora {

boost::asio::awaitable<ReportOutcome> post_report(ReportTarget target, std::string text, bool sent_later) {
  net::HttpClientOptions options;
  options.connect_timeout = target.timeout;
  options.request_timeout = target.timeout;
  options.https_only = true;
  options.ca_file = target.ca_file;
  options.max_body = 64 * 1024;  // the body is not used; a longer one still brings its status
  const net::HttpClient client(co_await boost::asio::this_coro::executor, options);

  net::HttpRequest request;
  request.method = "POST";
  request.url = target.api_origin + "/api/report";
  request.headers = {{"content-type", "text/plain; charset=utf-8"}, {"x-velmora-report", "1"}};
  if (sent_later) request.headers.emplace_back("x-velmora-sent-later", "1");
  request.body = std::move(text);

  auto reply = co_await client.send(std::move(request));
  // A failed send still carries a status, and 0 means no answer came at all, which stops the whole
  // queue flush rather than only keeping this report.
  const unsigned status = reply ? reply->status : reply.error().status;
  if (status == 0) co_return ReportOutcome::Stop;
  if (status == 202) co_return ReportOutcome::Accepted;
  if (status == 400 || status == 413) co_return ReportOutcome::Refused;
  co_return ReportOutcome::Keep;
}

}  // namespace velmora
