-- wrk script: one fixed request per call.
--   BENCH_TARGET  the request target: an absolute URL (through the proxy, as a
--                 client configured with a proxy sends it) or a path (direct)
--   BENCH_CLOSE   "1" adds "Connection: close": a new connection per request
local target = os.getenv("BENCH_TARGET") or "/"
local close = os.getenv("BENCH_CLOSE") == "1"
local req

-- Built in init: wrk knows the Host header only once the thread starts.
init = function(args)
  local headers = { ["Host"] = wrk.headers["Host"] }
  if close then
    headers["Connection"] = "close"
  end
  req = wrk.format("GET", target, headers)
end

request = function()
  return req
end
