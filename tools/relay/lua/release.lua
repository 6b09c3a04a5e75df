-- ARGV: ttl, id, connection token. Only the connection still registered for id leaves.
local id, token = ARGV[2], ARGV[3]
if redis.call('HGET', devkey(id), 'c') ~= token then return 0 end
leave(id)
redis.call('DEL', devkey(id))
return 1
