-- ARGV: ttl, target id, text. Returns how many instances took it (0: the target is not connected).
local i = redis.call('HGET', devkey(ARGV[2]), 'i')
if not i then return 0 end
return redis.call('PUBLISH', P .. 'i:' .. i, 'm' .. #ARGV[2] .. ':' .. ARGV[2] .. ARGV[3])
