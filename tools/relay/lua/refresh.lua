-- ARGV: ttl, then pairs of id and connection token held by the calling instance. Renews their registrations
-- and sessions, takes members of those sessions that expired out of them, and returns the tokens whose
-- registration is gone.
local lost = {}
for n = 2, #ARGV - 1, 2 do
  local id, token = ARGV[n], ARGV[n + 1]
  local v = redis.call('HMGET', devkey(id), 'c', 's')
  if v[1] ~= token then
    lost[#lost + 1] = token
  else
    redis.call('PEXPIRE', devkey(id), ttl)
    if v[2] and v[2] ~= '' then
      save(v[2], load_live(v[2]))
    end
  end
end
return lost
